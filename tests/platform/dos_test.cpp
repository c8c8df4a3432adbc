// The DOS layer on its own: path mapping, result codes, find-first, text files, memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using platform::Dos;
using platform::DosFile;
using platform::DosSettings;
using vyxtest::TempDir;

// Runs with the working directory in `where` and C: (and optionally D:) mapped.
class DosTest : public vyxtest::TempDriveTest {
 protected:
  // Gives the host path relative to the root of C:, so that the expected values do not hold the
  // temporary directory's name; the root itself comes out as ".". The limit of 79 is the length to
  // which the DOS path is cut.
  std::string Host(Dos& dos, std::string_view path) {
    std::string host;
    EXPECT_TRUE(dos.HostPath(path, 79, host)) << path;
    return fs::relative(host, c_.path()).generic_string();
  }
};

// Folding works on the text before the host is asked: "NOSUCH\..\sub\.\file.txt" becomes
// "sub\file.txt", so NOSUCH need not exist. Only then is each name matched without regard to case.
TEST_F(DosTest, PathsFoldByTextAndResolveCaseInsensitively) {
  c_.Write("Work/Sub/File.Txt", "x");
  // This name and the next differ in case alone, which needs a host file system that tells them
  // apart. "Exact.Txt" equals neither, and EXACT.TXT wins because 'E' (45h) sorts before 'e'
  // (65h).
  c_.Write("Work/exact.txt", "lower");
  c_.Write("Work/EXACT.TXT", "upper");
  Dos dos = MakeDos(c_.path() / "Work");
  struct Case {
    std::string_view dos;
    std::string host;
  } cases[] = {
      {"c:\\work\\sub\\file.txt", "Work/Sub/File.Txt"},
      {"SUB/FILE.TXT", "Work/Sub/File.Txt"},  // both separators, relative
      {"exact.txt", "Work/exact.txt"},        // an exact-case match wins
      {"EXACT.TXT", "Work/EXACT.TXT"},
      {"Exact.Txt", "Work/EXACT.TXT"},                        // else the first in byte order
      {"NOSUCH\\..\\sub\\.\\file.txt", "Work/Sub/File.Txt"},  // folded before mapping
      {"..\\..\\..\\WORK", "Work"},                           // never above the root
      {"\\", "."},
      {"new\\Name.Txt", "Work/new/Name.Txt"},  // missing names stay as given
  };
  for (const Case& c : cases) EXPECT_EQ(Host(dos, c.dos), c.host) << c.dos;

  std::string host;
  EXPECT_FALSE(dos.HostPath("Q:\\X", 79, host)) << "no drive Q:";
  // Paths are cut to 79 characters before anything else.
  const std::string longName = "\\" + std::string(78, 'A') + "BBBB";
  // The backslash and the 78 letters A fill the 79 characters, so the four letters B fall away.
  EXPECT_EQ(Host(dos, longName), std::string(78, 'A'));
}

TEST_F(DosTest, CurrentDriveIsTheLongestRootHoldingTheWorkingDirectory) {
  TempDir d;
  fs::create_directories(c_.path() / "inner" / "Deep");
  // This directory lies below both roots. D: is rooted at "inner", the longer of the two, so it
  // becomes the current drive and its current directory is only "DEEP".
  ASSERT_EQ(chdir((c_.path() / "inner" / "Deep").c_str()), 0);
  Dos dos(vyxtest::DriveSettings(c_.path(), c_.path() / "inner"), 0, nullptr);
  EXPECT_EQ(dos.CurrentDrive(), 'D');
  platform::ShortString dir;
  // Drives are numbered from 1 for A:, so 4 is D: and 3 is C:. Number 5 has no root and fails.
  ASSERT_TRUE(dos.CurrentDirectory(4, dir));
  EXPECT_EQ(dir.view(), "DEEP");
  ASSERT_TRUE(dos.CurrentDirectory(3, dir));
  EXPECT_EQ(dir.view(), "");  // other drives start at their root
  EXPECT_FALSE(dos.CurrentDirectory(5, dir));

  // Changing directory moves the host working directory, which children inherit.
  ASSERT_EQ(dos.ChangeDirectory("C:\\INNER"), 0);
  // The same host directory is also the root of D:, but the drive named in the call decides.
  EXPECT_EQ(dos.CurrentDrive(), 'C');
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // getcwd gives a path with its links resolved, so the expected side is made canonical too, in
  // case the temporary directory is reached through a link.
  EXPECT_EQ(fs::path(cwd), fs::canonical(c_.path() / "inner"));
  EXPECT_EQ(dos.ChangeDirectory("\\NOSUCH"), platform::result::kPathNotFound);
}

// The cases share one Dos and one DosFile, so each must leave no code pending and no file open for
// the next.
TEST_F(DosTest, ResultCodesStayUntilReadAndMapHostErrors) {
  c_.Write("dir/file.txt", "abc");
  const fs::path readOnly = c_.Write("ro.txt", "keep");
  chmod(readOnly.c_str(), 0444);
  Dos dos = MakeDos(c_.path());
  DosFile f;
  struct Case {
    std::string_view what;
    bool create;
    std::string_view path;
    platform::ResultCode code;
  } cases[] = {
      {"missing file", false, "nofile.txt", 2},
      {"missing directory", false, "nodir\\file.txt", 3},
      {"a directory", false, "dir", 5},
      {"create below a missing directory", true, "nodir\\x.txt", 3},
      {"create over a directory", true, "DIR", 5},
      {"create over a read-only file, also as root", true, "RO.TXT", 5},
      {"open an existing file", false, "DIR\\FILE.TXT", 0},
  };
  for (const Case& c : cases) {
    if (c.create) {
      dos.Create(f, c.path);
    } else {
      dos.OpenRead(f, c.path);
    }
    EXPECT_EQ(dos.TakeResult(), c.code) << c.what;
    // Only an open file is closed: Close on one that is not open sets a code of its own, as the
    // end of this test shows.
    if (f.IsOpen()) dos.Close(f);
    EXPECT_EQ(dos.TakeResult(), 0) << "reading the code clears it";
  }
  // The refused create must not have emptied the file on its way to failing.
  EXPECT_EQ(c_.Read("ro.txt"), "keep");

  // The first error stays, through later successes and failures, until it is read.
  dos.OpenRead(f, "nodir\\x");
  // This open works although a code is pending: an error holds back later codes, not later calls.
  // The missing file opened after it would give 2, yet 3 from the first failure is what is read.
  dos.OpenRead(f, "DIR\\FILE.TXT");
  dos.Close(f);
  dos.OpenRead(f, "nofile");
  EXPECT_EQ(dos.TakeResult(), 3);
  EXPECT_EQ(dos.TakeResult(), 0);
  // The last open failed, so f is closed here and this Close is the error that the next line
  // reads.
  dos.Close(f);
  EXPECT_EQ(dos.TakeResult(), platform::result::kFileNotOpen);
}

// Writes a file, stamps it while it is open and reads it back under another case; the stamp must
// outlast Close.
TEST_F(DosTest, FilesReadWriteSeekAndKeepTheirStamp) {
  Dos dos = MakeDos(c_.path());
  DosFile f;
  dos.Create(f, "out.bin");
  ASSERT_EQ(dos.TakeResult(), 0);
  EXPECT_EQ(dos.WriteBlock(f, "hello world", 11), 11);
  // 14:37:42 on 1998-12-25, local time.
  const std::uint16_t time = (14 << 11) | (37 << 5) | 21;
  // The year counts from 1980, so 1998 is 18, and seconds are stored halved, so 42 is 21. An odd
  // second cannot be held.
  const std::uint16_t date = (18 << 9) | (12 << 5) | 25;
  // The date is widened before the shift: a uint16_t promotes to int, and a date with its top bit
  // set, from 2044 on, would be shifted into the sign.
  dos.SetFileTime(f, static_cast<std::uint32_t>(date) << 16 | time);
  dos.Close(f);
  ASSERT_EQ(dos.TakeResult(), 0);
  struct stat st;
  ASSERT_EQ(stat((c_.path() / "out.bin").c_str(), &st), 0);
  std::tm tm = {};
  const std::time_t mtime = st.st_mtime;
  localtime_r(&mtime, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 98 and 11 mean December 1998.
  EXPECT_EQ(tm.tm_year, 98);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_mday, 25);
  EXPECT_EQ(tm.tm_hour, 14);
  EXPECT_EQ(tm.tm_min, 37);
  EXPECT_EQ(tm.tm_sec, 42);

  dos.OpenRead(f, "OUT.BIN");
  char buffer[16] = {};
  dos.Seek(f, 6);
  // Eleven bytes less the six passed over leave five. A short read returns its count and is no
  // error.
  EXPECT_EQ(dos.ReadBlock(f, buffer, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(dos.Position(f), 11);
  dos.Seek(f, 1000);  // beyond the end is allowed; reads then give nothing
  EXPECT_EQ(dos.ReadBlock(f, buffer, 16), 0);
  EXPECT_EQ(dos.TakeResult(), 0);
  // Positions past 2 GiB and 4 GiB, as a long archive has them, neither wrap nor fail.
  for (const std::int64_t far : {std::int64_t{3} << 30, (std::int64_t{5} << 30) + 7}) {
    // 3 << 30 is past a signed 32-bit offset, and 5 << 30 plus 7 past an unsigned one; cut to 32
    // bits, the second would come back as 1073741831.
    dos.Seek(f, far);
    EXPECT_EQ(dos.Position(f), far);
    EXPECT_EQ(dos.TakeResult(), 0) << far;
  }
  dos.Close(f);
}

// Covers the form of FindFirst that gives back only the first match's attribute. A plain name that
// is missing or masked out gives 2, while a wildcard without a match gives 18.
TEST_F(DosTest, FindFirstHonoursTheMaskAndWildcards) {
  c_.Write("Alpha.txt", "");
  c_.Write("beta", "");
  fs::create_directories(c_.path() / "Sub");
  Dos dos = MakeDos(c_.path());
  struct Case {
    std::string_view path;
    std::uint8_t mask;
    platform::ResultCode code;
    std::uint8_t attribute;
  } cases[] = {
      {"SUB", 0x10, 0, 0x10},     {"SUB", 0x00, 2, 0},           // directories only with 10h
      {"sub", 0x3F, 0, 0x10},     {"ALPHA.TXT", 0x10, 0, 0x20},  // ordinary files match as well
      {"*.*", 0x00, 0, 0x20},                                    // Alpha.txt first in byte order
      {"B*.*", 0x00, 0, 0x20},  // "*.*" also matches names without a period
      {"S?B", 0x10, 0, 0x10},     {"NONE", 0x3F, 2, 0},         {"NODIR\\X", 0x3F, 3, 0},
      {"NODIR\\*.*", 0x3F, 3, 0}, {"Z*", 0x3F, 18, 0},
  };
  for (const Case& c : cases) {
    // 0xFF is none of the expected attributes, so a success that never sets the value is caught.
    // After a failure the value is not looked at.
    std::uint8_t attribute = 0xFF;
    EXPECT_EQ(dos.FindFirst(c.path, c.mask, attribute), c.code) << c.path;
    if (c.code == 0) {
      EXPECT_EQ(attribute, c.attribute) << c.path;
    }
  }
}

// The cut is at the first Ctrl-Z in the window, not the last: "X\r\n" is followed by two of them
// and some text, and all from offset 3 on goes. In the 201-byte case the window starts at offset
// 73, so the Ctrl-Z at offset 0 is kept.
TEST_F(DosTest, AppendCutsAtTheFirstCtrlZAmongTheLast128Bytes) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"SET A=1\r\n\x1A", "SET A=1\r\nNEW\r\n"},
      {"X\r\n\x1A\x1A junk", "X\r\nNEW\r\n"},
      // A Ctrl-Z further from the end than 128 bytes is text like any other.
      {"\x1A" + std::string(200, 'y'), "\x1A" + std::string(200, 'y') + "NEW\r\n"},
      {"", "NEW\r\n"},
  };
  for (const Case& c : cases) {
    c_.Write("AUTOEXEC.BAT", c.before);
    Dos dos = MakeDos(c_.path());
    platform::TextFile text;
    dos.AppendText(text, "C:\\AUTOEXEC.BAT");
    dos.WriteTextLine(text, "NEW");
    dos.CloseText(text);
    EXPECT_EQ(dos.TakeResult(), 0);
    EXPECT_EQ(c_.Read("AUTOEXEC.BAT"), c.after);
  }
  Dos dos = MakeDos(c_.path());
  platform::TextFile text;
  // Append needs a file that exists: a missing one is reported as code 2.
  dos.AppendText(text, "C:\\MISSING.BAT");
  EXPECT_EQ(dos.TakeResult(), 2);
}

TEST_F(DosTest, MemoryComesFromTheConfiguredPoolInParagraphs) {
  // 17 KiB is 17408 bytes, or 1088 paragraphs of 16 bytes. Two blocks of 513 leave exactly 62, so
  // 63 must fail and 62 must fit, with nothing taken from the pool for bookkeeping.
  Dos dos = MakeDos(c_.path(), 17);  // 1088 paragraphs
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  EXPECT_EQ(dos.AllocateMemory(513, a), 0);
  EXPECT_EQ(dos.AllocateMemory(513, b), 0);
  EXPECT_EQ(dos.AllocateMemory(63, c), platform::result::kNotEnoughMemory);
  // A failed request must leave the caller's pointer null.
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(dos.AllocateMemory(62, c), 0);
  EXPECT_EQ(dos.ReleaseMemory(b), 0);
  EXPECT_EQ(dos.ReleaseMemory(b), platform::result::kInvalidBlock);
  // The pool was full before b was released, so this works only if the release gave its 513
  // paragraphs back.
  EXPECT_EQ(dos.AllocateMemory(513, b), 0);
}

// Arguments are joined and split again as DOS would see them: "a b" counts as two, the empty one
// vanishes, and the tab, being below blank, parts c from d. The program's name is not counted, and
// a number past the last gives an empty string.
TEST(DosParameters, AreTheRunsAboveBlankOfTheCommandTail) {
  const char* argv[] = {"vyxo", "a b", "", "c\td"};
  Dos dos(DosSettings{}, 4, argv);
  ASSERT_EQ(dos.ParamCount(), 4);
  EXPECT_EQ(dos.ParamStr(1).view(), "a");
  EXPECT_EQ(dos.ParamStr(2).view(), "b");
  EXPECT_EQ(dos.ParamStr(3).view(), "c");
  EXPECT_EQ(dos.ParamStr(4).view(), "d");
  EXPECT_EQ(dos.ParamStr(5).view(), "");
}

TEST(StdOutput, WritesDosLinesAndNumbersRaw) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    platform::StdOutput out(fds[1]);
    out.Write("A\x82");  // not a terminal: raw code page 437 bytes
    // Written as a difference because 2147483648 does not fit an int, so the minus sign cannot
    // simply be put before it. The lowest int is the value whose digits cannot be had by negating
    // it first.
    out.WriteInt(-2147483647 - 1);
    out.WriteInt(0);
    out.WriteLn();
  }
  // The block above has ended the life of `out` before its descriptor is closed, so whatever it
  // writes is in the pipe by the time of the read.
  close(fds[1]);
  char buffer[64];
  const ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  // Nothing parts the two numbers: the final 0 is the second WriteInt. The line ends in CR LF.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "A\x82-21474836480\r\n");
}

}  // namespace

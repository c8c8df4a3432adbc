// Files below a directory through names from elsewhere (FindBelow, CreateBelow), the bound of
// the find-first matcher, and the standard handles at start-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/dos_state.h"
#include "platform/runtime.h"
#include "tests/support/cpu_time.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using platform::Dos;
using platform::DosFile;
using platform::DosSettings;
using platform::ResultCode;
using vyxtest::TempDir;
namespace result = platform::result;
namespace attr = platform::attr;
using Mode = platform::Dos::CreateMode;

// C:\WORK current, with OUT below it: plain files, a read-only one, a directory, and links to
// what lies elsewhere (outside the drive).
class BelowTest : public vyxtest::TempDriveTest {
 protected:
  void SetUp() override {
    c_.Write("WORK/OUT/FILE.TXT", "file");
    c_.Write("WORK/OUT/Mixed.Txt", "mixed");
    c_.Write("WORK/OUT/SUB/IN.TXT", "in");
    c_.Write("WORK/OUT/RO.TXT", "read-only");
    fs::permissions(out() / "RO.TXT", fs::perms::owner_read);
    elsewhere_.Write("T.TXT", "target");
    elsewhere_.Write("H.TXT", "hard");
    fs::create_symlink(elsewhere_.path() / "X.TXT", out() / "LINK.TXT");
    fs::create_symlink(elsewhere_.path() / "T.TXT", out() / "TO.TXT");
    fs::create_symlink(elsewhere_.path(), out() / "LDIR");
    fs::create_symlink(out(), c_.path() / "WORK" / "OUTLINK");
    ASSERT_EQ(chdir((c_.path() / "WORK").c_str()), 0);
  }
  fs::path out() const { return c_.path() / "WORK" / "OUT"; }
  std::set<std::string> Elsewhere() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(elsewhere_.path()))
      names.insert(e.path().filename());
    return names;
  }
  static bool IsLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

  // Creates, writes the bytes and closes; the result code of the create.
  static ResultCode CreateAndWrite(Dos& dos, std::string_view directory, std::string_view name,
                                   Mode mode, const std::string& bytes) {
    DosFile file;
    dos.CreateBelow(file, directory, name, mode);
    const ResultCode code = dos.TakeResult();
    if (code != result::kOk) {
      EXPECT_FALSE(file.IsOpen()) << name;
      return code;
    }
    EXPECT_TRUE(file.IsOpen()) << name;
    dos.WriteBlock(file, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    dos.Close(file);
    EXPECT_EQ(dos.TakeResult(), result::kOk) << name;
    return code;
  }

  TempDir elsewhere_;
};

TEST_F(BelowTest, FindBelowSeesWhatIsThereWithoutFollowingALinkOnTheWay) {
  Dos dos = MakeDos();
  struct Case {
    std::string directory;
    std::string name;
    ResultCode code;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {"OUT\\", "FILE.TXT", 0, attr::kArchive},
      {"OUT\\", "file.txt", 0, attr::kArchive},  // case folded, as every path
      {"OUT\\", "MIXED.TXT", 0, attr::kArchive},
      {"OUT\\", "RO.TXT", 0, attr::kReadOnly},
      {"OUT\\", "SUB", 0, attr::kDirectory},
      {"OUT\\", "SUB\\IN.TXT", 0, attr::kArchive},
      {"OUT\\", "sub/in.txt", 0, attr::kArchive},
      {"OUT\\", "SUB\\..\\FILE.TXT", 0, attr::kArchive},  // folded by text
      {"OUT\\", ".", 0, attr::kDirectory},                // the directory itself
      {"OUT\\", "SUB\\..", 0, attr::kDirectory},
      {"OUT\\", "", result::kNoMoreFiles, 0},  // names no entry, as "X:\DIR\" does
      {"OUT\\", "NEW.TXT", result::kFileNotFound, 0},
      {"OUT\\", "NODIR\\A.TXT", result::kPathNotFound, 0},
      {"OUT\\", "FILE.TXT\\A.TXT", result::kPathNotFound, 0},  // a file on the way
      {"OUT\\", std::string("FILE.TXT\0X", 10), result::kPathNotFound, 0},
      // A link where the file would go exists, with its target's attribute (20h if none).
      {"OUT\\", "LINK.TXT", 0, attr::kArchive},
      {"OUT\\", "TO.TXT", 0, attr::kArchive},
      {"OUT\\", "LDIR", 0, attr::kDirectory},
      // A link on the way, or a name that leaves the directory.
      {"OUT\\", "LDIR\\T.TXT", result::kNotBelow, 0},
      {"OUT\\", "LDIR\\NEW.TXT", result::kNotBelow, 0},
      {"OUT\\", "ldir/t.txt", result::kNotBelow, 0},
      {"OUT\\", "..\\OUT\\FILE.TXT", result::kNotBelow, 0},
      {"OUT\\", "SUB\\..\\..\\FILE.TXT", result::kNotBelow, 0},
      {"OUT\\", "\\WORK\\OUT\\FILE.TXT", result::kNotBelow, 0},
      {"OUT\\", "C:FILE.TXT", result::kNotBelow, 0},
      // The directory is any DOS path, reached from the drive's root with no link followed.
      {"", "OUT\\FILE.TXT", 0, attr::kArchive},
      {"", "OUT\\LDIR\\T.TXT", result::kNotBelow, 0},
      {"C:\\WORK\\OUT", "FILE.TXT", 0, attr::kArchive},
      {"\\", "WORK\\OUT\\FILE.TXT", 0, attr::kArchive},
      {"OUTLINK\\", "FILE.TXT", result::kAccessDenied, 0},
      {"NOSUCH\\", "FILE.TXT", result::kPathNotFound, 0},
      {"OUT\\FILE.TXT\\", "A", result::kPathNotFound, 0},
  };
  for (const Case& c : cases) {
    std::uint8_t attribute = 0xFF;
    EXPECT_EQ(dos.FindBelow(c.directory, c.name, attribute), c.code) << c.directory << c.name;
    EXPECT_EQ(attribute, c.attribute) << c.directory << c.name;
  }
  EXPECT_EQ(dos.TakeResult(), result::kOk);  // no sticky code from the test
  EXPECT_EQ(Elsewhere(), (std::set<std::string>{"H.TXT", "T.TXT"}));
}

// Create-new (the O_EXCL path): whatever stands at the name is left as it is, and 80 says so;
// this is what vyxo asks about after an existence test that found nothing.
TEST_F(BelowTest, CreateNewLeavesWhatIsThereUntouched) {
  Dos dos = MakeDos();
  struct Case {
    std::string name;
    ResultCode code;
  };
  const Case cases[] = {
      {"FILE.TXT", result::kFileExists},
      {"file.txt", result::kFileExists},
      {"LINK.TXT", result::kFileExists},  // a dangling link: its target is not created
      {"TO.TXT", result::kFileExists},
      {"SUB", result::kFileExists},
      {"RO.TXT", result::kFileExists},
      {".", result::kAccessDenied},
      {"", result::kAccessDenied},
      {"LDIR\\NEW.TXT", result::kNotBelow},
      {"NODIR\\NEW.TXT", result::kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateAndWrite(dos, "OUT\\", c.name, Mode::kNew, "new"), c.code) << c.name;
  }
  EXPECT_EQ(vyxtest::ReadFile(out() / "FILE.TXT"), "file");
  EXPECT_EQ(vyxtest::ReadFile(out() / "RO.TXT"), "read-only");
  EXPECT_TRUE(IsLink(out() / "LINK.TXT"));
  EXPECT_TRUE(IsLink(out() / "TO.TXT"));
  EXPECT_EQ(vyxtest::ReadFile(elsewhere_.path() / "T.TXT"), "target");
  EXPECT_EQ(Elsewhere(), (std::set<std::string>{"H.TXT", "T.TXT"}));

  // Where nothing is, the file is made with the name as given.
  EXPECT_EQ(CreateAndWrite(dos, "OUT\\", "NEW.TXT", Mode::kNew, "abc"), result::kOk);
  EXPECT_EQ(CreateAndWrite(dos, "OUT\\", "SUB\\new.txt", Mode::kNew, "def"), result::kOk);
  EXPECT_EQ(vyxtest::ReadFile(out() / "NEW.TXT"), "abc");
  EXPECT_EQ(vyxtest::ReadFile(out() / "SUB" / "new.txt"), "def");
  EXPECT_EQ(CreateAndWrite(dos, "OUT\\", "NEW.TXT", Mode::kNew, "again"), result::kFileExists);
  EXPECT_EQ(vyxtest::ReadFile(out() / "NEW.TXT"), "abc");
}

TEST_F(BelowTest, ReplaceTakesTheLinkNeverItsTarget) {
  ASSERT_EQ(link((elsewhere_.path() / "H.TXT").c_str(), (out() / "HARD.TXT").c_str()), 0);
  ASSERT_EQ(mkfifo((out() / "PIPE").c_str(), 0666), 0);
  Dos dos = MakeDos();
  struct Case {
    std::string name;
    ResultCode code;
  };
  const Case cases[] = {
      {"file.txt", result::kOk},  // the existing FILE.TXT, cut and rewritten
      {"LINK.TXT", result::kOk},  // the link goes; its target is never created
      {"TO.TXT", result::kOk},    // the link goes; its target keeps its bytes
      {"HARD.TXT", result::kOk},  // another name of a file elsewhere: that one keeps its bytes
      {"NEW.TXT", result::kOk},
      {"RO.TXT", result::kAccessDenied},
      {"SUB", result::kAccessDenied},
      {"PIPE", result::kAccessDenied},  // no file: refused at once, never opened
      {".", result::kAccessDenied},
      {"LDIR\\T.TXT", result::kNotBelow},
      {"NODIR\\NEW.TXT", result::kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateAndWrite(dos, "OUT\\", c.name, Mode::kReplace, "new " + c.name), c.code)
        << c.name;
  }
  EXPECT_EQ(vyxtest::ReadFile(out() / "FILE.TXT"), "new file.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "file.txt")));
  for (const char* name : {"LINK.TXT", "TO.TXT", "HARD.TXT", "NEW.TXT"}) {
    EXPECT_FALSE(IsLink(out() / name)) << name;
    EXPECT_EQ(vyxtest::ReadFile(out() / name), std::string("new ") + name);
  }
  EXPECT_EQ(fs::hard_link_count(out() / "HARD.TXT"), 1u);
  EXPECT_EQ(vyxtest::ReadFile(out() / "RO.TXT"), "read-only");
  EXPECT_EQ(Elsewhere(), (std::set<std::string>{"H.TXT", "T.TXT"}));
  EXPECT_EQ(vyxtest::ReadFile(elsewhere_.path() / "T.TXT"), "target");
  EXPECT_EQ(vyxtest::ReadFile(elsewhere_.path() / "H.TXT"), "hard");
}

// A file the caller holds open and keeps (the archive being read) is never cut or removed by
// a replace, by any of its names; FindBelow tells it apart. A link to it is a file of its own.
TEST_F(BelowTest, TheKeptFileIsNeitherCutNorRemoved) {
  ASSERT_EQ(link((out() / "FILE.TXT").c_str(), (out() / "SAME.TXT").c_str()), 0);
  fs::create_symlink(out() / "FILE.TXT", out() / "SYM.TXT");
  Dos dos = MakeDos();
  DosFile kept;
  dos.OpenRead(kept, "OUT\\FILE.TXT");
  ASSERT_EQ(dos.TakeResult(), result::kOk);
  struct Case {
    std::string name;
    ResultCode found;     // FindBelow with the kept file
    ResultCode replaced;  // CreateBelow kReplace with it
  };
  const Case cases[] = {
      {"FILE.TXT", result::kKeptFile, result::kKeptFile},
      {"file.txt", result::kKeptFile, result::kKeptFile},  // folded to the same host file
      {"SAME.TXT", result::kKeptFile, result::kKeptFile},  // another name of it
      {"SYM.TXT", result::kOk, result::kOk},               // the link goes, the file stays
      {"MIXED.TXT", result::kOk, result::kOk},
  };
  for (const Case& c : cases) {
    std::uint8_t attribute = 0;
    EXPECT_EQ(dos.FindBelow("OUT\\", c.name, attribute, &kept), c.found) << c.name;
    DosFile file;
    dos.CreateBelow(file, "OUT\\", c.name, Mode::kReplace, &kept);
    EXPECT_EQ(dos.TakeResult(), c.replaced) << c.name;
    EXPECT_EQ(file.IsOpen(), c.replaced == result::kOk) << c.name;
    if (file.IsOpen()) dos.Close(file);
  }
  dos.Close(kept);
  EXPECT_EQ(vyxtest::ReadFile(out() / "FILE.TXT"), "file");
  EXPECT_EQ(fs::hard_link_count(out() / "FILE.TXT"), 2u);
  EXPECT_FALSE(IsLink(out() / "SYM.TXT"));
  EXPECT_EQ(vyxtest::ReadFile(out() / "Mixed.Txt"), "");
}

// The directory is reached as every change reaches its file: from the drive's root, with no
// link followed. A link on the way to it, or the directory itself a link, is refused (5) by
// the existence test and the create alike, whether it leads off the drive or stays on it.
TEST_F(BelowTest, ALinkOnTheWayToTheDirectoryIsRefused) {
  fs::create_directory(elsewhere_.path() / "IN");
  Dos dos = MakeDos();
  for (const char* directory :
       {"OUT\\LDIR", "OUT\\LDIR\\", "OUT\\LDIR\\IN", "C:\\WORK\\OUT\\LDIR\\IN", "OUTLINK",
        "OUTLINK\\SUB", "\\WORK\\OUTLINK\\SUB", "OUT\\TO.TXT"}) {
    for (const char* name : {"T.TXT", "IN.TXT", "NEW.TXT", "X\\NEW.TXT", "."}) {
      std::uint8_t attribute = 0xFF;
      EXPECT_EQ(dos.FindBelow(directory, name, attribute), result::kAccessDenied)
          << directory << " " << name;
      EXPECT_EQ(attribute, 0) << directory << " " << name;
      for (const Mode mode : {Mode::kNew, Mode::kReplace}) {
        EXPECT_EQ(CreateAndWrite(dos, directory, name, mode, "evil"), result::kAccessDenied)
            << directory << " " << name;
      }
    }
  }
  EXPECT_EQ(dos.TakeResult(), result::kOk);
  EXPECT_EQ(Elsewhere(), (std::set<std::string>{"H.TXT", "IN", "T.TXT"}));
  EXPECT_TRUE(fs::is_empty(elsewhere_.path() / "IN"));
  EXPECT_EQ(vyxtest::ReadFile(elsewhere_.path() / "T.TXT"), "target");
  EXPECT_EQ(vyxtest::ReadFile(out() / "SUB" / "IN.TXT"), "in");
  EXPECT_FALSE(fs::exists(out() / "SUB" / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(out() / "NEW.TXT"));
}

// The installer makes C:\PELOXBBS and then has vyxo write into it and below it; a directory
// swapped for a link after it was made takes no file there, nor below it.
TEST_F(BelowTest, AnInstallDirectorySwappedForALinkTakesNoFile) {
  Dos dos = MakeDos();
  ASSERT_EQ(dos.MakeDirectory("C:\\PELOXBBS"), result::kOk);
  ASSERT_EQ(dos.MakeDirectory("C:\\PELOXBBS\\MENUS"), result::kOk);
  fs::create_directory(elsewhere_.path() / "MENUS");
  fs::remove_all(c_.path() / "PELOXBBS");
  fs::create_symlink(elsewhere_.path(), c_.path() / "PELOXBBS");
  for (const char* directory : {"C:\\PELOXBBS", "C:\\PELOXBBS\\MENUS"}) {
    std::uint8_t attribute = 0;
    EXPECT_EQ(dos.FindBelow(directory, "README.TXT", attribute), result::kAccessDenied);
    EXPECT_EQ(CreateAndWrite(dos, directory, "README.TXT", Mode::kNew, "x"), result::kAccessDenied);
  }
  EXPECT_EQ(Elsewhere(), (std::set<std::string>{"H.TXT", "MENUS", "T.TXT"}));
  EXPECT_TRUE(fs::is_empty(elsewhere_.path() / "MENUS"));
}

// The current directory is part of the way: its host names are walked from the drive's root
// as any other. One the user started in through a host link is where the host says it is,
// with no link in it; one changed to through a DOS path with a link takes no file.
TEST_F(BelowTest, TheWayToTheCurrentDirectoryFollowsNoLink) {
  fs::create_symlink(out(), elsewhere_.path() / "INTO");
  {
    Dos dos = MakeDos(elsewhere_.path() / "INTO");
    std::uint8_t attribute = 0;
    EXPECT_EQ(dos.FindBelow("", "FILE.TXT", attribute), result::kOk);
    EXPECT_EQ(CreateAndWrite(dos, "", "HERE.TXT", Mode::kNew, "here"), result::kOk);
    EXPECT_EQ(CreateAndWrite(dos, "SUB", "DOWN.TXT", Mode::kNew, "down"), result::kOk);
    EXPECT_EQ(vyxtest::ReadFile(out() / "HERE.TXT"), "here");
    EXPECT_EQ(vyxtest::ReadFile(out() / "SUB" / "DOWN.TXT"), "down");
  }
  Dos dos = MakeDos(c_.path() / "WORK");
  ASSERT_EQ(dos.ChangeDirectory("OUTLINK"), result::kOk);  // a read: the link is followed
  std::uint8_t attribute = 0;
  EXPECT_EQ(dos.FindBelow("", "FILE.TXT", attribute), result::kAccessDenied);
  EXPECT_EQ(dos.FindBelow("SUB", "IN.TXT", attribute), result::kAccessDenied);
  EXPECT_EQ(CreateAndWrite(dos, "", "NEW.TXT", Mode::kNew, "x"), result::kAccessDenied);
  EXPECT_EQ(CreateAndWrite(dos, "SUB", "NEW.TXT", Mode::kReplace, "x"), result::kAccessDenied);
  EXPECT_EQ(CreateAndWrite(dos, "C:\\WORK\\OUT", "NEW.TXT", Mode::kNew, "x"), result::kOk);
  EXPECT_FALSE(fs::exists(out() / "SUB" / "NEW.TXT"));
}

// A drive whose root is the host's root has no outside: the way to the directory is followed
// there, as the host's own links (/var/run, /bin) must be; below it no link is. The drive
// reaches every directory, the temporary ones included, so the test writes only in its own.
TEST(BelowHostRoot, TheWayToTheDirectoryIsFollowedOnTheHostRoot) {
  TempDir t;
  TempDir elsewhere;
  t.Write("REAL/FILE.TXT", "file");
  fs::create_symlink(t.path() / "REAL", t.path() / "LINK");
  fs::create_symlink(elsewhere.path(), t.path() / "REAL" / "LDIR");
  std::string dosPath = "C:";
  for (const char c : fs::canonical(t.path()).string()) dosPath += c == '/' ? '\\' : c;
  ASSERT_LE(dosPath.size() + 20, 79u) << dosPath;
  vyxtest::KeepWorkingDirectory keep;
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  Dos dos(vyxtest::DriveSettings("/"), 0, nullptr);
  for (const std::string& directory : {std::string("LINK"), dosPath + "\\LINK"}) {
    std::uint8_t attribute = 0;
    EXPECT_EQ(dos.FindBelow(directory, "FILE.TXT", attribute), result::kOk) << directory;
    EXPECT_EQ(attribute, attr::kArchive) << directory;
    EXPECT_EQ(dos.FindBelow(directory, "LDIR\\NEW.TXT", attribute), result::kNotBelow);
    DosFile file;
    dos.CreateBelow(file, directory, "LDIR\\NEW.TXT", Mode::kNew);
    EXPECT_EQ(dos.TakeResult(), result::kNotBelow) << directory;
    EXPECT_FALSE(file.IsOpen());
  }
  DosFile file;
  dos.CreateBelow(file, "LINK", "NEW.TXT", Mode::kNew);
  ASSERT_EQ(dos.TakeResult(), result::kOk);
  dos.WriteBlock(file, "new", 3);
  dos.Close(file);
  EXPECT_EQ(t.Read("REAL/NEW.TXT"), "new");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// The DOS path limit holds for directory and name together, as for one path.
TEST_F(BelowTest, TheLimitCountsBothParts) {
  Dos dos = MakeDos();
  const std::string name = std::string(71, 'N') + ".TXT";  // with "OUT\", 79 characters
  EXPECT_EQ(CreateAndWrite(dos, "OUT\\", name + "XYZ", Mode::kNew, "n"), result::kOk);
  EXPECT_EQ(vyxtest::ReadFile(out() / name), "n");
}

// The find-first matcher costs at most pattern length times name length steps: the pattern
// of a name that once hung the existence test ends at once, and so does the worst there is.
// The bound is on processor time, which load does not stretch, and a hundred times what all
// of this takes under the sanitizers; a matcher that backtracks over every split of the
// name between its asterisks takes hours here (14 pairs took 9 s on one name).
TEST(FindFirstMatcher, ManyAsteriskPatternsEndAtOnce) {
  std::string stars;
  for (int i = 0; i < 20; ++i) stars += "*A";
  stars += "*B";
  const std::string as(50, 'A');
  std::string worst;
  for (int i = 0; i < 127; ++i) worst += "*A";
  worst += "*";
  const auto start = vyxtest::ThreadCpuTime();
  EXPECT_FALSE(platform::MatchesPattern(stars, as));
  EXPECT_TRUE(platform::MatchesPattern(stars, as + "B"));
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(platform::MatchesPattern(worst, std::string(126, 'A')));
    EXPECT_TRUE(platform::MatchesPattern(worst, std::string(255, 'A')));
  }
  EXPECT_LT(vyxtest::ThreadCpuTime() - start, std::chrono::seconds(2));

  TempDir c;
  vyxtest::KeepWorkingDirectory keep;
  c.Write(as, "x");
  ASSERT_EQ(chdir(c.path().c_str()), 0);
  {
    Dos dos(vyxtest::DriveSettings(c.path()), 0, nullptr);
    std::uint8_t attribute = 0;
    EXPECT_EQ(dos.FindFirst(stars, attr::kAny, attribute), result::kNoMoreFiles);
    Dos::SearchRecord record;
    EXPECT_EQ(dos.FindFirst(stars, attr::kAny, record), result::kNoMoreFiles);
    EXPECT_EQ(dos.FindFirst("*A*A*A", attr::kAny, attribute), result::kOk);
  }
  EXPECT_LT(vyxtest::ThreadCpuTime() - start, std::chrono::seconds(2));
}

// A program started with standard handles closed gets /dev/null on them, so that no file it
// opens takes one of them.
TEST(StartUp, ClosedStandardHandlesAreOpenedOnDevNull) {
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    close(1);
    close(2);
    platform::StartUpRuntime();
    int bad = 0;
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat st {};
      if (fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev || !S_ISCHR(st.st_mode)) bad |= 1 << fd;
    }
    if ((fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) bad |= 8;
    if ((fcntl(1, F_GETFL) & O_ACCMODE) != O_WRONLY) bad |= 16;
    const int next = open("/dev/null", O_RDONLY);  // a file opened now is no standard handle
    if (next <= 2) bad |= 32;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// Hostile stored names and hostile surroundings, each the case that once went wrong: a name
// that hung the existence test, names that made the test and the create see different files,
// names that DOS would cut, names that spoof the question, symbolic links in the output
// directory, a file that appears between the test and the create, closed standard handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/extractor/driver/extractor_run.h"
#include "tests/support/cpu_time.h"
#include "tests/support/private_mounts.h"
#include "tests/support/pty_session.h"
#include "tests/support/vyxo_text.h"

namespace vyxtest {
namespace {

namespace fs = std::filesystem;
using HostileNamesTest = ExtractorRun;

std::string Refused(const std::string& reason, const std::string& name) {
  return reason + name + "\r\nSkipping " + name + " ...\r\n";
}

std::string Unsafe(const std::string& name) {
  return Refused("Unsafe file name ", name);
}

std::string TooLong(const std::string& name) {
  return Refused("Name too long ", name);
}

std::string Question(const std::string& path) {
  // With no terminal the key read gives Enter: the answer is no.
  return "WARNING: " + path + " already exists.  Overwrite (Y/N)? \r\r\n";
}

std::set<std::string> Names(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(directory)) names.insert(e.path().filename());
  return names;
}

bool IsLink(const fs::path& path) {
  return fs::is_symlink(fs::symlink_status(path));
}

// Fault 1: the existence test handed this name to find-first, whose matcher took time
// exponential in the asterisks; 14 pairs took 9 s. The archive of the report, 158 bytes. The
// bound is on the run's processor time, which load does not stretch, and over a hundred times
// what the run takes under the sanitizers; with its 20 pairs the old matcher would run for days.
TEST_F(HostileNamesTest, ANameOfManyAsterisksEndsAtOnce) {
  const std::string as(50, 'A');
  std::string stars;
  for (int i = 0; i < 20; ++i) stars += "*A";
  stars += "*B";
  ArchiveBuilder archive;
  archive.Stored(as, "x").Stored(stars, "y").End();
  ASSERT_EQ(archive.bytes().size(), 158u);
  const auto start = vyxtest::ChildrenCpuTime();
  const RunResult r = RunOn(archive);
  const auto took = vyxtest::ChildrenCpuTime() - start;
  EXPECT_EQ(r.output, kBanner + Extracted(as, 1) + Unsafe(stars));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(Names(work()), (std::set<std::string>{"ARC.VYX", as}));
}

// Fault 2: names that cannot be DOS file names. Through each, the existence test and the
// create saw different files, and KEEP.TXT was overwritten without a question.
TEST_F(HostileNamesTest, NamesThatCannotBeDosFileNamesArePassedOver) {
  Put("KEEP.TXT", "keep");
  const std::string nul(1, '\0');
  const std::vector<std::string> names = {
      "KEEP.TXT/",                                           // test: nothing; create: KEEP.TXT
      "KEEP.TXT\\",                                          // the same with a backslash
      "KEEP.TXT" + nul + "*",                                // the host name ends at the NUL
      "KEEP.TXT" + nul + std::string(9, '\b') + "JUNK.TMP",  // a question about JUNK.TMP
      "KEEP.TX?",
      "KEEP.*",
      "KEEP.TXT\"",
      "<KEEP.TXT",
      "KEEP.TXT>",
      "KEEP.TXT|",
      "KEEP.TXT\x01",
      "KEEP.TXT\x1f",
      "KEEP.TXT\r",
  };
  ArchiveBuilder archive;
  for (const auto& n : names) archive.Stored(n, "new");
  archive.Stored("B.TXT", "b").End();
  // "*.*" selects all of them but the one with a trailing backslash, which is a directory.
  const RunResult r = RunOn(archive, {"KEEP.TXT\\*.*", "*.*"});
  std::string expected = kBanner;
  for (const auto& n : names) expected += Unsafe(n);
  expected += Extracted("B.TXT", 1);
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Get("KEEP.TXT"), "keep");
  EXPECT_EQ(Names(work()), (std::set<std::string>{"ARC.VYX", "B.TXT", "KEEP.TXT"}));
}

// Fault 3: DOS cuts a path to 79 characters. "...\and a long file name here.txt" was written
// to "and a long " (with its blank), and the second long name then met the first in that cut.
TEST_F(HostileNamesTest, NamesLongerThanTheDosLimitArePassedOver) {
  const std::string dir(67, 'D');  // with its backslash, 68 of the 79 characters
  fs::create_directory(work() / dir);
  const std::string here = dir + "\\and a long file name here.txt";
  const std::string there = dir + "\\and a long file name there.txt";
  const std::string fits = dir + "\\" + std::string(7, 'F') + ".TXT";  // 79
  const std::string over = dir + "\\" + std::string(8, 'G') + ".TXT";  // 80
  std::string folded;  // folds to 30 characters, but DOS cuts the 80 it is first
  for (int i = 0; i < 10; ++i) folded += "A\\..\\";
  folded += std::string(26, 'H') + ".TXT";
  ASSERT_EQ(fits.size(), 79u);
  ASSERT_EQ(over.size(), 80u);
  ASSERT_EQ(folded.size(), 80u);
  const RunResult r = RunOn(ArchiveBuilder()
                                .Stored(here, "first")
                                .Stored(there, "second")
                                .Stored(fits, "fits")
                                .Stored(over, "over")
                                .Stored(folded, "folded")
                                .End(),
                            {dir + "\\*.*", "*.*"});
  EXPECT_EQ(r.output, kBanner + TooLong(here) + TooLong(there) + Extracted(fits, 4) +
                          TooLong(over) + TooLong(folded));
  EXPECT_EQ(Names(work() / dir), (std::set<std::string>{std::string(7, 'F') + ".TXT"}));
  EXPECT_EQ(Names(work()), (std::set<std::string>{"ARC.VYX", dir}));
}

// The limit counts the output directory too: OUT\ and a name of 75 characters are 79.
TEST_F(HostileNamesTest, TheOutputDirectoryCountsTowardsTheLimit) {
  fs::create_directory(work() / "OUT");
  const std::string fits = std::string(71, 'F') + ".TXT";
  const std::string over = std::string(72, 'G') + ".TXT";
  const RunResult r =
      RunOn(ArchiveBuilder().Stored(fits, "fits").Stored(over, "over").End(), {"OUT"});
  EXPECT_EQ(r.output, kBanner + Extracted("OUT\\" + fits, 4) + TooLong(over));
  EXPECT_EQ(Names(work() / "OUT"), (std::set<std::string>{fits}));
}

// Fault 5: symbolic links in the output directory were followed. A link where the file would
// go is an existing file (the question is asked; no is the answer here); a link on the way is
// unsafe. Nothing outside is created or changed.
class LinkTest : public HostileNamesTest {
 protected:
  LinkTest() {
    fs::create_directories(work() / "OUT" / "SUB");
    elsewhere.Write("TARGET.TXT", "target");
    elsewhere.Write("OLD.TXT", "old");
    fs::create_symlink(elsewhere.path() / "X.TXT", work() / "OUT" / "LINK.TXT");     // dangling
    fs::create_symlink(elsewhere.path() / "TARGET.TXT", work() / "OUT" / "TO.TXT");  // a file
    fs::create_symlink(elsewhere.path(), work() / "OUT" / "LDIR");
    fs::create_symlink(elsewhere.path(), work() / "OUT" / "SUB" / "DEEP");
    fs::create_symlink(work() / "OUT" / "SUB", work() / "OUT" / "INSIDE");
  }
  std::set<std::string> Outside() const { return Names(elsewhere.path()); }

  TempDir elsewhere;
};

TEST_F(LinkTest, LinksInTheOutputDirectoryAreNeverFollowed) {
  const std::vector<std::string> unsafe = {"LDIR\\EVIL.TXT", "LDIR\\OLD.TXT", "SUB\\DEEP\\EVIL.TXT",
                                           "INSIDE\\A.TXT", "LDIR/EVIL.TXT"};
  ArchiveBuilder archive;
  archive.Stored("LINK.TXT", "new").Stored("TO.TXT", "new");
  for (const auto& n : unsafe) archive.Stored(n, "evil");
  archive.Stored("SUB\\OK.TXT", "ok").End();
  const RunResult r =
      RunOn(archive, {"OUT", "*.*", "LDIR\\*.*", "SUB\\DEEP\\*.*", "INSIDE\\*.*", "SUB\\*.*"});
  std::string expected = kBanner + Question("OUT\\LINK.TXT") + Question("OUT\\TO.TXT");
  for (const auto& n : unsafe) expected += Unsafe(n);
  expected += Extracted("OUT\\SUB\\OK.TXT", 2);
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(Outside(), (std::set<std::string>{"OLD.TXT", "TARGET.TXT"}));
  EXPECT_EQ(ReadFile(elsewhere.path() / "OLD.TXT"), "old");
  EXPECT_EQ(ReadFile(elsewhere.path() / "TARGET.TXT"), "target");
  EXPECT_TRUE(IsLink(work() / "OUT" / "LINK.TXT"));
  EXPECT_TRUE(IsLink(work() / "OUT" / "TO.TXT"));
  EXPECT_EQ(Names(work() / "OUT" / "SUB"), (std::set<std::string>{"DEEP", "OK.TXT"}));
}

// Without an output directory the current directory is the one nothing may leave.
TEST_F(LinkTest, WithoutAnOutputDirectoryTheCurrentOneIsKept) {
  fs::create_symlink(elsewhere.path() / "HERE.TXT", work() / "HERE.TXT");
  fs::create_symlink(elsewhere.path(), work() / "CDIR");
  const RunResult r =
      RunOn(ArchiveBuilder().Stored("HERE.TXT", "new").Stored("CDIR\\EVIL.TXT", "evil").End(),
            {"*.*", "CDIR\\*.*"});
  EXPECT_EQ(r.output, kBanner + Question("HERE.TXT") + Unsafe("CDIR\\EVIL.TXT"));
  EXPECT_EQ(Outside(), (std::set<std::string>{"OLD.TXT", "TARGET.TXT"}));
}

// The output directory is reached from the drive's root as every change is: where it is a
// link, or lies behind one, each create is refused as DOS refuses it (Access Denied), even for
// a link that stays on the drive, and nothing is asked or written. Followed, a C:\PELOXBBS
// swapped for a link once the installer had made it put the package outside the drive.
TEST_F(LinkTest, AnOutputDirectoryReachedThroughALinkTakesNoFile) {
  fs::create_directory(elsewhere.path() / "IN");
  fs::create_symlink(elsewhere.path(), work() / "THERE");
  const std::vector<std::string> directories = {
      "THERE",            // the directory itself a link
      "C:\\WORK\\THERE",  // the same by its whole path
      "THERE\\IN",        // a link on the way to it
      "OUT\\LDIR\\IN",    // the same further down
      "OUT\\INSIDE",      // a link to a directory on the drive is no way either
  };
  const ArchiveBuilder archive = ArchiveBuilder()
                                     .Stored("NEW.TXT", "new")
                                     .Stored("OLD.TXT", "evil")
                                     .Stored("D\\A.TXT", "a")
                                     .End();
  for (const std::string& directory : directories) {
    const RunResult r = RunOn(archive, {directory, "*.*", "D\\*.*"});
    const std::string shown = directory + "\\";
    std::string expected = kBanner;
    for (const char* name : {"NEW.TXT", "OLD.TXT", "D\\A.TXT"}) {
      expected += "Access Denied\r\nCould not open output file " + shown + name +
                  "!  Skipping to next file ...\r\n";
    }
    EXPECT_EQ(r.output, expected) << directory;
    EXPECT_EQ(r.exitCode, 1) << directory;
  }
  EXPECT_EQ(Outside(), (std::set<std::string>{"IN", "OLD.TXT", "TARGET.TXT"}));
  EXPECT_TRUE(fs::is_empty(elsewhere.path() / "IN"));
  EXPECT_EQ(ReadFile(elsewhere.path() / "OLD.TXT"), "old");
  EXPECT_EQ(Names(work() / "OUT" / "SUB"), (std::set<std::string>{"DEEP"}));
  EXPECT_EQ(Names(work()), (std::set<std::string>{"ARC.VYX", "OUT", "THERE"}));
}

// Fault 2, the race: a file that appears after the existence test found nothing was cut to
// length 0 without a question. Now the create makes only a new file, and on finding one there
// asks after all. The preloaded library writes RACE.TXT just before that create.
TEST_F(HostileNamesTest, AFileThatAppearsBeforeTheCreateIsAskedAbout) {
  RunOptions options;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment = {
      {"LD_PRELOAD", RACE_PRELOAD},
      {"VYX_RACE_NAME", "RACE.TXT"},
      {"VYX_RACE_BYTES", "raced"},
      // The sanitizers' runtime need not come first for this.
      {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
  const RunResult r =
      RunOn(ArchiveBuilder().Stored("RACE.TXT", "new").Stored("B.TXT", "b").End(), {}, options);
  EXPECT_EQ(r.output, kBanner + Question("RACE.TXT") + Extracted("B.TXT", 1)) << r.errors;
  EXPECT_EQ(Get("RACE.TXT"), "raced");
  EXPECT_EQ(Get("B.TXT"), "b");
}

// Fault 9: with standard input and output closed, the archive became handle 0 and the first
// extracted file handle 1, and the program's own text went into that file.
TEST_F(HostileNamesTest, ClosedStandardHandlesTakeNoFile) {
  fs::create_directory(work() / "OUT");
  std::string data(12000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  Put("ARC.VYX", ArchiveBuilder().Stored("A.TXT", data).Stored("B.TXT", "b").End().bytes());

  const std::string program = std::string(VYX_BIN_DIR) + "/vyxo";
  const std::string driveC = "DOS_DRIVE_C=" + drive.path().string();
  const std::string workDir = work().string();
  for (const std::vector<int>& closed :
       std::vector<std::vector<int>>{{0, 1}, {0, 1, 2}, {1}, {0}}) {
    fs::remove_all(work() / "OUT");
    fs::create_directory(work() / "OUT");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DOS_", 0) != 0) env.push_back(entry);
    }
    env.push_back(driveC);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {program.c_str(), "ARC", "OUT", nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setsid();  // no controlling terminal
      if (chdir(workDir.c_str()) != 0) _exit(126);
      const int devNull = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(devNull, fd);  // the test's own stay out of it
      if (devNull > 2) close(devNull);
      for (const int fd : closed) close(fd);
      execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string got = Get("OUT/A.TXT");
    EXPECT_EQ(got.size(), data.size()) << "closed " << closed.size();
    EXPECT_TRUE(got == data);
    EXPECT_EQ(Get("OUT/B.TXT"), "b");
  }
}

// On a terminal: the answers that replace links, and the names that spoof the question.
class HostileDialogueTest : public ::testing::Test {
 protected:
  HostileDialogueTest() { fs::create_directories(work() / "OUT"); }
  fs::path work() const { return drive.path() / "WORK"; }

  std::unique_ptr<vyxtest::PtySession> Start(const ArchiveBuilder& archive,
                                              const std::vector<std::string>& more) {
    return StartVyxoOn(drive, archive, more);
  }
  static std::vector<std::string> Rows(const vyxtest::PtySession& s) { return RowsBelowBanner(s); }

  TempDir drive;
  TempDir elsewhere;
};

// Fault 4: KEEP.TXT, a NUL and nine backspaces put the cursor back over "KEEP.TXT ", so the
// terminal asked about JUNK.TMP, and Y overwrote KEEP.TXT. Now the name is refused, and its
// backspaces are drawn as their glyph.
TEST_F(HostileDialogueTest, BackspacesInANameAreDrawnAndTheNameRefused) {
  drive.Write("WORK/KEEP.TXT", "keep");
  EntrySpec spoof;
  spoof.name = std::string("KEEP.TXT\0", 9) + std::string(9, '\b') + "JUNK.TMP";
  spoof.data = "junk";
  auto s = Start(ArchiveBuilder().Add(spoof).Stored("B.TXT", "b").End(), {});
  // Before the mend the question came, and waited for its key.
  s->WaitUntil([&] {
    const std::string screen = s->ScreenText();
    return screen.find("Overwrite") != std::string::npos ||
           screen.find("Extracting: B.TXT") != std::string::npos;
  });
  const bool asked = s->ScreenText().find("Overwrite") != std::string::npos;
  if (asked) s->SendKeys("y");  // as the spoofed user would
  ASSERT_EQ(s->WaitForExit(), 1);
  EXPECT_FALSE(asked) << s->ScreenText();
  // The NUL shows as a blank, each backspace as its glyph U+25D8.
  std::string drawn = "KEEP.TXT ";
  for (int i = 0; i < 9; ++i) drawn += "\xE2\x97\x98";
  drawn += "JUNK.TMP";
  EXPECT_EQ(Rows(*s),
            (std::vector<std::string>{"Unsafe file name " + drawn, "Skipping " + drawn + " ...",
                                      "Extracting: B.TXT ... done"}))
      << s->ScreenText();
  EXPECT_EQ(drive.Read("WORK/KEEP.TXT"), "keep");
  EXPECT_FALSE(drive.Exists("WORK/JUNK.TMP"));
}

// Fault 5 with a yes: the link itself is replaced by the new file; what it pointed to is never
// created, and an existing target keeps its bytes.
TEST_F(HostileDialogueTest, YesReplacesTheLinkNotItsTarget) {
  elsewhere.Write("TARGET.TXT", "target");
  fs::create_symlink(elsewhere.path() / "X.TXT", work() / "OUT" / "LINK.TXT");
  fs::create_symlink(elsewhere.path() / "TARGET.TXT", work() / "OUT" / "TO.TXT");
  auto s =
      Start(ArchiveBuilder().Stored("LINK.TXT", "new").Stored("TO.TXT", "fresh").End(), {"OUT"});
  ASSERT_TRUE(s->WaitForText("WARNING: OUT\\LINK.TXT already exists.  Overwrite (Y/N)?"))
      << s->ScreenText();
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("y");
  ASSERT_TRUE(s->WaitForText("WARNING: OUT\\TO.TXT already exists.  Overwrite (Y/N)?"))
      << s->ScreenText();
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("Y");
  ASSERT_EQ(s->WaitForExit(), 0);
  EXPECT_EQ(Rows(*s), (std::vector<std::string>{
                          "WARNING: OUT\\LINK.TXT already exists.  Overwrite (Y/N)? y",
                          "Extracting: OUT\\LINK.TXT ... done",
                          "WARNING: OUT\\TO.TXT already exists.  Overwrite (Y/N)? Y",
                          "Extracting: OUT\\TO.TXT ... done",
                      }))
      << s->ScreenText();
  EXPECT_FALSE(IsLink(work() / "OUT" / "LINK.TXT"));
  EXPECT_FALSE(IsLink(work() / "OUT" / "TO.TXT"));
  EXPECT_EQ(drive.Read("WORK/OUT/LINK.TXT"), "new");
  EXPECT_EQ(drive.Read("WORK/OUT/TO.TXT"), "fresh");
  EXPECT_EQ(Names(elsewhere.path()), (std::set<std::string>{"TARGET.TXT"}));
  EXPECT_EQ(ReadFile(elsewhere.path() / "TARGET.TXT"), "target");
}

// A yes over a file of the host mounted in the output directory (as containers plant them):
// what is mounted there is not written through; the entry fails as a file that cannot be made.
TEST_F(HostileDialogueTest, YesOverAMountedFileLeavesWhatIsMountedThere) {
  PrivateMounts mounts;
  if (!mounts.Unavailable().empty()) GTEST_SKIP() << mounts.Unavailable();
  mounts.Bind(elsewhere.Write("SECRET.TXT", "secret"), work() / "OUT" / "FOO.TXT");
  auto s = Start(ArchiveBuilder().Stored("FOO.TXT", "new").End(), {"OUT"});
  ASSERT_TRUE(s->WaitForText("WARNING: OUT\\FOO.TXT already exists.  Overwrite (Y/N)?"))
      << s->ScreenText();
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("y");
  ASSERT_EQ(s->WaitForExit(), 1);
  EXPECT_EQ(Rows(*s), (std::vector<std::string>{
                          "WARNING: OUT\\FOO.TXT already exists.  Overwrite (Y/N)? y",
                          "Access Denied",
                          "Could not open output file OUT\\FOO.TXT!  Skipping to next file ...",
                      }))
      << s->ScreenText();
  EXPECT_EQ(ReadFile(elsewhere.path() / "SECRET.TXT"), "secret");
}

// Fault 2, the race, with a yes: the file that appeared is asked about and then replaced.
TEST_F(HostileDialogueTest, AFileThatAppearsBeforeTheCreateIsAskedAboutAndReplacedOnYes) {
  vyxtest::PtyOptions options;
  options.environment = {"DOS_DRIVE_C=" + drive.path().string(), "DOS_MEMORY_KB=600",
                         std::string("LD_PRELOAD=") + RACE_PRELOAD, "VYX_RACE_NAME=RACE.TXT",
                         "VYX_RACE_BYTES=raced"};
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                ":verify_asan_link_order=0");
  options.workingDirectory = work().string();
  drive.Write("WORK/ARC.VYX", ArchiveBuilder().Stored("RACE.TXT", "new").End().bytes());
  vyxtest::PtySession s(VYXO_INTERPOSABLE, {"ARC"}, options);
  ASSERT_TRUE(s.WaitForText("WARNING: RACE.TXT already exists.  Overwrite (Y/N)?"))
      << s.ScreenText();
  EXPECT_EQ(drive.Read("WORK/RACE.TXT"), "raced");
  ASSERT_TRUE(s.WaitForKeyRead()) << s.ScreenText();
  s.SendKeys("y");
  ASSERT_EQ(s.WaitForExit(), 0);
  EXPECT_EQ(Rows(s), (std::vector<std::string>{
                         "WARNING: RACE.TXT already exists.  Overwrite (Y/N)? y",
                         "Extracting: RACE.TXT ... done",
                     }))
      << s.ScreenText();
  EXPECT_EQ(drive.Read("WORK/RACE.TXT"), "new");
}

}  // namespace
}  // namespace vyxtest

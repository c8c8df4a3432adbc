// Making an archive safely: a run that archives nothing changes nothing, the new archive never
// goes through a planted name, the walk of -r meets links and odd files without looping, and
// names that are not DOS 8.3 names are warned about or given short forms.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bounded_run.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::Count;
using vyxtest::Names;
using vyxtest::Vyxa;
using vyxtest::ArchiveBuilder;
using vyxtest::TempDir;

TEST(VyxaSafeWriting, ARunThatArchivesNothingChangesNothing) {
  TempDir dir;
  const std::string oldArchive = ArchiveBuilder().Stored("OLD.TXT", "the old archive").End().bytes();
  dir.Write("OLD.VYX", oldArchive);
  fs::create_directory(dir.path() / "EMPTY");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"OLD.VYX", "MISSING.TXT"}, "OLD.VYX: nothing archived; the archive is left as it was"},
      {{"OLD", "MISSING.TXT"}, "OLD.VYX: nothing archived"},  // the same archive
      {{"-r", "OLD.VYX", "EMPTY"}, "OLD.VYX: nothing archived"},
      {{"NEW.VYX", "MISSING.TXT"}, "NEW.VYX: nothing archived; no archive made"},
  };
  for (const Case& c : cases) {
    const auto r = Vyxa(dir, c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    EXPECT_EQ(dir.Read("OLD.VYX"), oldArchive);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"EMPTY", "OLD.VYX"}));
  }
  // A write that fails half-way leaves the old archive too, and no temporary file.
  dir.Write("BIG.BIN", std::string(200000, 'b'));
  vyxtest::RunOptions limited;
  limited.fileSizeLimit = 100000;
  const auto r = Vyxa(dir, {"-m", "store", "OLD.VYX", "BIG.BIN"}, limited);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("cannot write the archive"), std::string::npos) << r.errors;
  EXPECT_EQ(dir.Read("OLD.VYX"), oldArchive);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"BIG.BIN", "EMPTY", "OLD.VYX"}));
}

// A link planted at the very name of a temporary file, between the choice of the name and its
// create (by the preloaded hook): the create refuses it and takes another name; the link and
// what it points to stay as they were. Both users of the temporary files: the new archive
// beside its name, and a file extracted below DIR.
TEST(VyxaSafeWriting, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* at;      // the directory of the temporary file, below the test's
    const char* target;  // the planted link's, from there
  };
  const Case cases[] = {
      {"making an archive", {"A.VYX", "F.TXT"}, "", "VICTIM"},
      {"extracting", {"-x", "-d", "OUT", "X.VYX"}, "OUT", "../VICTIM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("VICTIM", "must stay");
    dir.Write("F.TXT", "f");
    dir.Write("X.VYX", ArchiveBuilder().Stored("F.TXT", "f").End().bytes());
    fs::create_directory(dir.path() / "OUT");
    const auto r = Vyxa(dir, c.args,
                        vyxtest::Hooked({{"VYX_HOOK", "create:" + vyxtest::TemporaryPattern() +
                                                          ":link:" + c.target}}));
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(dir.Read("VICTIM"), "must stay");
    // The link stands where it was planted, under a temporary file's name.
    std::vector<std::string> links;
    for (const auto& e : fs::directory_iterator(dir.path() / c.at)) {
      if (!e.is_symlink()) continue;
      links.push_back(e.path().filename().string());
      EXPECT_EQ(fs::read_symlink(e.path()), c.target);
    }
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(vyxtest::IsTemporaryName(links[0])) << links[0];
    if (c.args[0] == "-x") {
      EXPECT_EQ(dir.Read("OUT/F.TXT"), "f");
    } else {
      const auto listed = Vyxa(dir, {"-x", "-p", "A.VYX"});
      EXPECT_EQ(listed.exitCode, 0) << listed.errors;
      EXPECT_EQ(listed.output, "f");
    }
  }
}

TEST(VyxaSafeWriting, PermissionsOfANewAndOfAReplacedArchive) {
  TempDir dir;
  dir.Write("F.TXT", "f");
  ASSERT_EQ(Vyxa(dir, {"NEW.VYX", "F.TXT"}).exitCode, 0);
  // umask can be read only by setting it, so it is cleared and put back at once. The program run
  // by the test inherits it: with a mask of 022 a new archive should get 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(dir.path() / "NEW.VYX").permissions(), static_cast<fs::perms>(0666 & ~mask));
  // Under the common mask 022 this differs from the 0644 of a fresh file, so the second run shows
  // whether the old mode was carried over.
  fs::permissions(dir.path() / "NEW.VYX", static_cast<fs::perms>(0640));
  ASSERT_EQ(Vyxa(dir, {"NEW.VYX", "F.TXT"}).exitCode, 0);
  EXPECT_EQ(fs::status(dir.path() / "NEW.VYX").permissions(), static_cast<fs::perms>(0640));
}

TEST(VyxaSafeWriting, AnArchiveNameWithoutAPeriodGetsVyxAsTheExtractorReadsIt) {
  TempDir dir;
  dir.Write("F.TXT", "f");
  ASSERT_EQ(Vyxa(dir, {"ARC", "F.TXT"}).exitCode, 0);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"ARC.VYX", "F.TXT"}));
  EXPECT_EQ(Vyxa(dir, {"-t", "ARC"}).exitCode, 0);

  // A second directory holding just the archive, so an F.TXT found there can have come only from
  // extraction.
  TempDir drive;
  fs::copy_file(dir.path() / "ARC.VYX", drive.path() / "ARC.VYX");
  vyxtest::RunOptions o;
  o.workingDirectory = drive.path();
  o.environment = {{"DOS_DRIVE_C", drive.path().string()}};
  EXPECT_EQ(vyxtest::RunProgram("vyxo", {"ARC"}, o).exitCode, 0);
  EXPECT_EQ(drive.Read("F.TXT"), "f");
}

TEST(VyxaRecursion, LinksAndOddFilesNeverLeadRoundALoop) {
  TempDir dir;
  dir.Write("TREE/A.TXT", "a");
  dir.Write("TREE/SUB/B.TXT", "b");
  dir.Write("ELSEWHERE/C.TXT", "c");
  fs::create_directory_symlink("..", dir.path() / "TREE/SUB/UP");          // a loop
  fs::create_directory_symlink("../SUB", dir.path() / "TREE/SUB/SELF");    // and another
  fs::create_directory_symlink("../ELSEWHERE", dir.path() / "TREE/AWAY");  // out of the tree
  fs::create_symlink("A.TXT", dir.path() / "TREE/ALIAS.TXT");              // to a file
  ASSERT_EQ(mkfifo((dir.path() / "TREE/FIFO").c_str(), 0600), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir.path() / "TREE/SOCKET").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(s);

  const auto r = Vyxa(dir, {"-v", "-r", "A.VYX", "TREE"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;  // notes only: nothing that was asked for is missing
  for (const char* link : {"TREE/SUB/UP", "TREE/SUB/SELF", "TREE/AWAY"}) {
    EXPECT_EQ(Count(r.errors, std::string(link) + ": symbolic link to a directory, not followed"),
              1u)
        << link << "\n"
        << r.errors;
  }
  EXPECT_NE(r.errors.find("TREE/FIFO: a FIFO, passed over"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("TREE/SOCKET: a socket, passed over"), std::string::npos) << r.errors;
  const auto list = Vyxa(dir, {"-l", "A.VYX"});
  EXPECT_NE(list.output.find(" 3 entries\n"), std::string::npos) << list.output;
  const auto alias = Vyxa(dir, {"-xp", "A.VYX", "TREE/ALIAS.TXT"});
  EXPECT_EQ(alias.output, "a");  // the file the link points to

  // Named on the command line, a link to a directory is followed; a broken link is a problem.
  fs::create_symlink("NOWHERE", dir.path() / "BROKEN");
  const auto named = Vyxa(dir, {"-r", "B.VYX", "TREE/AWAY", "BROKEN"});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_NE(named.errors.find("BROKEN: broken symbolic link"), std::string::npos) << named.errors;
  EXPECT_EQ(Vyxa(dir, {"-xp", "B.VYX", "TREE/AWAY/C.TXT"}).output, "c");
}

// The stored names of an archive, as -l lists them.
std::vector<std::string> StoredNames(const TempDir& dir, const std::string& archive) {
  const auto list = Vyxa(dir, {"-l", archive});
  EXPECT_EQ(list.exitCode, 0) << list.errors;
  std::vector<std::string> names;
  std::size_t row = list.output.find("\n---");
  row = list.output.find('\n', row + 1);
  while (row != std::string::npos && list.output.compare(row + 1, 3, "---") != 0) {
    const std::size_t end = list.output.find('\n', row + 1);
    const std::string line = list.output.substr(row + 1, end - row - 1);
    names.push_back(line.substr(line.rfind(' ') + 1));
    row = end;
  }
  return names;
}

// Neither the archive nor anything of the run that makes it goes into it: not the file being
// updated, not the stand-in that holds a new archive's name, not standard output's file.
TEST(VyxaRecursion, TheArchiveNeverGoesIntoItself) {
  TempDir dir;
  dir.Write("A.TXT", "a");
  const auto made = Vyxa(dir, {"-r", "A.VYX", "."});
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(StoredNames(dir, "A.VYX"), std::vector<std::string>{"A.TXT"}) << made.errors;
  dir.Write("B.TXT", "b");
  const auto updated = Vyxa(dir, {"-r", "A.VYX", "."});
  EXPECT_EQ(updated.exitCode, 0) << updated.errors;
  EXPECT_EQ(StoredNames(dir, "A.VYX"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  vyxtest::ChildRun shell;
  shell.options.workingDirectory = dir.path();
  shell.nullInput = true;
  const auto piped = vyxtest::RunChild(
      "/bin/sh", {"-c", "exec \"$0\" -r - . >OUT.VYX", vyxtest::BuiltProgram("vyxa").string()},
      shell);
  EXPECT_EQ(piped.exitCode, 0) << piped.errors;
  EXPECT_EQ(StoredNames(dir, "OUT.VYX"), (std::vector<std::string>{"A.TXT", "A.VYX", "B.TXT"}));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"A.TXT", "A.VYX", "B.TXT", "OUT.VYX"}));
}

// A bind mount of a directory below itself: a loop that no link makes. The mount is private to
// this test's process (each test runs as a process of its own) and goes with it; it is taken
// down first all the same, so that the directory can be removed.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& at) : at_(at) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("no bind mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~BindMount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

TEST(VyxaRecursion, ADirectoryThatContainsItselfThroughAMountIsEnteredOnce) {
  TempDir dir;
  dir.Write("TREE/A.TXT", "a");
  dir.Write("TREE/SUB/B.TXT", "b");
  fs::create_directory(dir.path() / "TREE/SUB/LOOP");
  const BindMount loop(dir.path() / "TREE", dir.path() / "TREE/SUB/LOOP");
  if (!loop.mounted()) {
    // Root in CI can always mount; elsewhere the host may forbid it.
    if (std::getenv("CI") != nullptr) FAIL() << loop.why();
    GTEST_SKIP() << loop.why();
  }
  ASSERT_TRUE(fs::exists(dir.path() / "TREE/SUB/LOOP/SUB/B.TXT"));
  const auto r = Vyxa(dir, {"-r", "A.VYX", "TREE"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_NE(r.errors.find("TREE/SUB/LOOP: the directory contains itself, not entered again"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(StoredNames(dir, "A.VYX"),
            (std::vector<std::string>{"TREE\\A.TXT", "TREE\\SUB\\B.TXT"}));
}

TEST(VyxaDosNames, OneWarningForEachNameThatIsNoDosName) {
  TempDir dir;
  for (const char* name : {"README.TXT", "longfilename.txt", "archive.tar.gz", "two words.txt",
                           "LONGDIRECTORY/A.TXT", "LONGDIRECTORY/B.TXT", "A+B.TXT"}) {
    dir.Write(name, name);
  }
  const auto r = Vyxa(dir, {"-v", "-r", "A.VYX", "README.TXT", "longfilename.txt", "archive.tar.gz",
                            "two words.txt", "LONGDIRECTORY", "A+B.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  for (const char* name : {"longfilename.txt", "archive.tar.gz", "two words.txt",
                           "LONGDIRECTORY/A.TXT", "LONGDIRECTORY/B.TXT", "A+B.TXT"}) {
    EXPECT_EQ(Count(r.errors, std::string(name) + ": not a DOS 8.3 name"), 1u) << name << "\n"
                                                                               << r.errors;
  }
  EXPECT_EQ(Count(r.errors, "not a DOS 8.3 name"), 6u) << r.errors;
  EXPECT_EQ(r.output, "");
}

TEST(VyxaDosNames, ShortFormsAreStoredAndTheMappingShown) {
  TempDir dir;
  for (const char* name : {"README.TXT", "LONGFI~1.TXT", "longfilename.txt", "two words.txt",
                           "LONGDIRECTORY/A.TXT", "LONGDIRECTORY/B.TXT", "a:b.txt"}) {
    // Each file holds its own original name, so its content after extraction tells which source a
    // short name stands for.
    dir.Write(name, name);
  }
  const auto r = Vyxa(dir, {"-r", "--dos-names", "A.VYX", "README.TXT", "LONGFI~1.TXT",
                            "longfilename.txt", "two words.txt", "LONGDIRECTORY", "a:b.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  // Names stored unchanged are not listed. LONGFI~1.TXT is taken by a real file, so
  // longfilename.txt moves on to ~2; "two words" without its space is exactly eight letters and
  // needs no number; both files of LONGDIRECTORY share one short directory.
  EXPECT_EQ(r.output,
            "longfilename.txt -> LONGFI~2.TXT\n"
            "two words.txt -> TWOWORDS.TXT\n"
            "LONGDIRECTORY/A.TXT -> LONGDI~1\\A.TXT\n"
            "LONGDIRECTORY/B.TXT -> LONGDI~1\\B.TXT\n"
            "a:b.txt -> A_B.TXT\n");

  // The extractor, which cuts names to 8.3, gives every file back under its short name.
  TempDir drive;
  fs::copy_file(dir.path() / "A.VYX", drive.path() / "A.VYX");
  fs::create_directory(drive.path() / "LONGDI~1");
  vyxtest::RunOptions o;
  o.workingDirectory = drive.path();
  o.environment = {{"DOS_DRIVE_C", drive.path().string()}};
  ASSERT_EQ(vyxtest::RunProgram("vyxo", {"A.VYX", "*.*", "LONGDI~1\\*.*"}, o).exitCode, 0);
  EXPECT_EQ(drive.Read("LONGFI~1.TXT"), "LONGFI~1.TXT");
  EXPECT_EQ(drive.Read("LONGFI~2.TXT"), "longfilename.txt");
  EXPECT_EQ(drive.Read("LONGDI~1/B.TXT"), "LONGDIRECTORY/B.TXT");
  EXPECT_EQ(drive.Read("A_B.TXT"), "a:b.txt");
}

}  // namespace

// Making into an existing archive updates it: entries of the names given are replaced where
// they stand, the others copied through byte for byte, new files added at the end; a file that
// is no archive (or a damaged one) is never replaced. The archive updated is the one the name
// leads to, with its owner and mode. Stored names lose their leading "/" and
// what comes up to a "..", with one note a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
using vyxtest::EntrySpec;
using vyxtest::TempDir;

// The names in the order -l shows them.
std::vector<std::string> Listed(const TempDir& dir, const std::string& archive) {
  const auto r = Vyxa(dir, {"-l", archive});
  std::vector<std::string> names;
  std::size_t line = 0;
  for (std::size_t at = 0; at < r.output.size(); ++line) {
    std::size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    const std::string row = r.output.substr(at, end - at);
    at = end + 1;
    // Below the head and its rule, above the closing rule and total.
    if (line < 2 || row.rfind("---", 0) == 0 || row.rfind(" ", 0) == 0) continue;
    names.push_back(row.substr(row.rfind(' ') + 1));
  }
  return names;
}

// An entry no encoder makes (an unknown method, an extra field): only a copy gives it back.
std::string OpaqueEntry(const std::string& name) {
  EntrySpec e;
  e.name = name;
  e.data = "opaque bytes";
  e.method = 9;
  e.extra = "XF\x02\x00ab";
  e.crcGiven = true;
  e.crc = 0x12345678;
  return ArchiveBuilder().Add(e).bytes();
}

TEST(VyxaUpdate, ReplacesInPlaceKeepsTheOthersByteForByteAndAddsTheRest) {
  TempDir dir;
  const std::string keep = OpaqueEntry("KEEP.TXT");
  const std::string last = OpaqueEntry("LAST.TXT");
  ArchiveBuilder old;
  old.Raw(keep).Stored("docs/Repl.txt", "old text").Raw(last).Stored("DOCS\\REPL.TXT", "older");
  dir.Write("OLD.VYX", old.End().bytes());
  dir.Write("DOCS/REPL.TXT", "new text");
  dir.Write("NEW.TXT", "added");

  const auto r = Vyxa(dir, {"OLD.VYX", "DOCS/REPL.TXT", "NEW.TXT"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  // Names compare as DOS compares them: both entries of that name are the new file now, which
  // stands where the first stood.
  EXPECT_EQ(Listed(dir, "OLD.VYX"),
            (std::vector<std::string>{"KEEP.TXT", "DOCS\\REPL.TXT", "LAST.TXT", "NEW.TXT"}));
  const std::string made = dir.Read("OLD.VYX");
  EXPECT_EQ(made.rfind(keep, 0), 0u);
  EXPECT_NE(made.find(last), std::string::npos);
  EXPECT_EQ(Vyxa(dir, {"-xp", "OLD.VYX", "DOCS/REPL.TXT"}).output, "new text");
  EXPECT_EQ(Vyxa(dir, {"-xp", "OLD.VYX", "NEW.TXT"}).output, "added");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"DOCS", "NEW.TXT", "OLD.VYX"}));

  // The same update again changes nothing; files named nowhere in it stay.
  ASSERT_EQ(Vyxa(dir, {"OLD.VYX", "DOCS/REPL.TXT", "NEW.TXT"}).exitCode, 0);
  EXPECT_EQ(dir.Read("OLD.VYX"), made);
  dir.Write("MORE.TXT", "more");
  ASSERT_EQ(Vyxa(dir, {"OLD", "MORE.TXT"}).exitCode, 0);  // OLD.VYX, as the extractor reads it
  EXPECT_EQ(Listed(dir, "OLD.VYX"), (std::vector<std::string>{"KEEP.TXT", "DOCS\\REPL.TXT",
                                                              "LAST.TXT", "NEW.TXT", "MORE.TXT"}));
}

TEST(VyxaUpdate, AFileThatCannotBeArchivedLeavesTheOldEntryOfItsName) {
  TempDir dir;
  const std::string huge = OpaqueEntry("HUGE.BIN");
  dir.Write("OLD.VYX", ArchiveBuilder().Raw(huge).End().bytes());
  {
    std::ofstream f(dir.path() / "HUGE.BIN", std::ios::binary);
  }
  fs::resize_file(dir.path() / "HUGE.BIN", std::uintmax_t{1} << 31);  // sparse, and refused
  dir.Write("NEW.TXT", "added");
  const auto r = Vyxa(dir, {"-m", "store", "OLD.VYX", "HUGE.BIN", "NEW.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("HUGE.BIN: refused: files of 2 GiB"), std::string::npos) << r.errors;
  EXPECT_EQ(Listed(dir, "OLD.VYX"), (std::vector<std::string>{"HUGE.BIN", "NEW.TXT"}));
  EXPECT_EQ(dir.Read("OLD.VYX").rfind(huge, 0), 0u);
}

TEST(VyxaUpdate, AFileThatIsNoWholeArchiveIsNeverReplaced) {
  TempDir dir;
  dir.Write("F.TXT", "f");
  const std::string archive = ArchiveBuilder().Stored("A.TXT", "a").End().bytes();
  struct Case {
    std::string name;
    std::string bytes;  // empty: a directory, or with fifo set a FIFO
    const char* message;
    bool fifo = false;
  };
  const std::vector<Case> cases = {
      {"NOTES.TXT", "plain notes\n", "NOTES.TXT: not a VYX archive"},
      {"CMAKE", "a file without a period", "CMAKE: not a VYX archive"},  // not CMAKE.VYX
      {"CUT.VYX", archive.substr(0, archive.size() - 3), "CUT.VYX: damaged archive"},
      {"SHORT.VYX", "\x11\x11", "SHORT.VYX: not a VYX archive"},
      {"DIR.VYX", "", "DIR.VYX: is a directory"},
      {"PIPE.VYX", "", "PIPE.VYX: not a regular file, not replaced", true},
  };
  for (const Case& c : cases) {
    if (c.fifo) {
      ASSERT_EQ(mkfifo((dir.path() / c.name).c_str(), 0600), 0);  // never opened: no hang
    } else if (c.bytes.empty()) {
      fs::create_directory(dir.path() / c.name);
    } else {
      dir.Write(c.name, c.bytes);
    }
    const std::vector<std::string> before = Names(dir.path());
    const auto r = Vyxa(dir, {c.name, "F.TXT"});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    // Said first and alone: no input was looked at.
    EXPECT_EQ(r.errors.rfind(std::string("vyxa: ") + c.message, 0), 0u) << r.errors;
    EXPECT_EQ(Count(r.errors, "\n"), 1u) << r.errors;
    if (!c.bytes.empty()) {
      EXPECT_EQ(dir.Read(c.name), c.bytes) << c.name;
    }
    EXPECT_EQ(Names(dir.path()), before) << c.name;  // no temporary file left
  }
  // An empty file holds nothing to lose: it becomes the archive.
  dir.Write("EMPTY.VYX", "");
  ASSERT_EQ(Vyxa(dir, {"EMPTY.VYX", "F.TXT"}).exitCode, 0);
  EXPECT_EQ(Listed(dir, "EMPTY.VYX"), (std::vector<std::string>{"F.TXT"}));
}

TEST(VyxaStoredNames, LeadingSlashesAndPartsUpToADotDotAreTakenOffWithOneNoteEach) {
  TempDir dir;
  dir.Write("TREE/A.TXT", "a");
  dir.Write("TREE/SUB/B.TXT", "b");
  dir.Write("X.TXT", "x");
  dir.Write("RUN/SUB/OK.TXT", "ok");
  const std::string absolute = (dir.path() / "TREE").string();
  vyxtest::RunOptions o;
  o.workingDirectory = dir.path() / "RUN";
  const auto r = vyxtest::RunProgram(
      "vyxa", {"-v", "-r", "A.VYX", absolute, "../X.TXT", "SUB/../SUB/OK.TXT", "/" + absolute}, o);
  EXPECT_EQ(r.exitCode, 1) << r.errors;  // the second absolute tree meets the first's names
  EXPECT_EQ(Count(r.errors, "vyxa: leading / removed from stored names\n"), 1u) << r.errors;
  EXPECT_EQ(Count(r.errors, "vyxa: leading parts up to a .. removed from stored names\n"), 1u)
      << r.errors;
  EXPECT_EQ(Count(r.errors, "an entry of that name is already in the archive"), 2u) << r.errors;
  std::string stem = absolute.substr(1);
  std::replace(stem.begin(), stem.end(), '/', '\\');
  TempDir run;
  fs::copy_file(dir.path() / "RUN/A.VYX", run.path() / "A.VYX");
  EXPECT_EQ(Listed(run, "A.VYX"), (std::vector<std::string>{stem + "\\A.TXT", stem + "\\SUB\\B.TXT",
                                                            "X.TXT", "SUB\\OK.TXT"}));
  // Extracted, every file lands below the directory.
  ASSERT_EQ(Vyxa(run, {"-x", "-d", "OUT", "A.VYX"}).exitCode, 0);
  EXPECT_EQ(run.Read("OUT/" + absolute.substr(1) + "/SUB/B.TXT"), "b");
  EXPECT_EQ(run.Read("OUT/X.TXT"), "x");
  EXPECT_EQ(run.Read("OUT/SUB/OK.TXT"), "ok");
}

}  // namespace

// The archive a name leads to is the one updated, in its own directory: a link stays a link,
// the temporary file and the lock lie beside the target, and nothing is left behind.
TEST(VyxaUpdate, TheArchiveANameLeadsToIsUpdatedWhereItLies) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    bool targetExists;
  };
  const std::vector<Case> cases = {
      {"a link", {{"L.VYX", "real/R.VYX"}}, true},
      {"a chain, one link absolute", {{"L.VYX", "M.VYX"}, {"M.VYX", "<abs>real/R.VYX"}}, true},
      {"a link to nothing yet", {{"L.VYX", "real/R.VYX"}}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    if (c.targetExists) {
      dir.Write("real/R.VYX", ArchiveBuilder().Stored("A.TXT", "a").End().bytes());
    }
    for (const auto& [name, target] : c.links) {
      const std::string to = target.rfind("<abs>", 0) == 0
                                 ? (dir.path() / target.substr(5)).string()
                                 : target;
      fs::create_symlink(to, dir.path() / name);
    }
    dir.Write("B.TXT", "b");
    const auto r = Vyxa(dir, {"L.VYX", "B.TXT"});
    ASSERT_EQ(r.exitCode, 0) << c.what << r.errors;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "L.VYX")) << c.what;
    const std::vector<std::string> expected =
        c.targetExists ? std::vector<std::string>{"A.TXT", "B.TXT"}
                       : std::vector<std::string>{"B.TXT"};
    EXPECT_EQ(Listed(dir, "real/R.VYX"), expected) << c.what;
    EXPECT_EQ(Names(dir.path() / "real"), std::vector<std::string>{"R.VYX"}) << c.what;
    std::vector<std::string> names = {"B.TXT", "L.VYX", "real"};
    if (c.links.size() > 1) names.insert(names.begin() + 2, "M.VYX");
    EXPECT_EQ(Names(dir.path()), names) << c.what;
  }
}

TEST(VyxaUpdate, AHardLinkedArchiveIsUpdatedUnderItsNameAndTheOthersKeepTheOld) {
  TempDir dir;
  const std::string old = ArchiveBuilder().Stored("A.TXT", "a").End().bytes();
  dir.Write("A.VYX", old);
  fs::create_hard_link(dir.path() / "A.VYX", dir.path() / "OTHER.VYX");
  dir.Write("B.TXT", "b");
  const auto r = Vyxa(dir, {"A.VYX", "B.TXT"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_NE(r.errors.find("vyxa: A.VYX has other names (hard links): they keep the archive as it "
                          "was"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(Listed(dir, "A.VYX"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(dir.Read("OTHER.VYX"), old);
}

TEST(VyxaUpdate, TheOldArchivesOwnerAndModeAreKept) {
  TempDir dir;
  dir.Write("A.VYX", ArchiveBuilder().Stored("A.TXT", "a").End().bytes());
  dir.Write("B.TXT", "b");
  const bool root = geteuid() == 0;
  // The superuser keeps another user's archive that user's; anyone keeps the mode.
  if (root) {
    ASSERT_EQ(chown((dir.path() / "A.VYX").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod((dir.path() / "A.VYX").c_str(), 0640), 0);
  const auto r = Vyxa(dir, {"A.VYX", "B.TXT"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "A.VYX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(Listed(dir, "A.VYX"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST(VyxaUpdate, AnArchiveNameAsLongAsTheSystemAllowsIsMadeAndUpdated) {
  TempDir dir;
  dir.Write("A.TXT", "a");
  dir.Write("B.TXT", "b");
  for (const std::size_t length : {249u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".VYX";
    ASSERT_EQ(Vyxa(dir, {name, "A.TXT"}).exitCode, 0) << length;
    const auto r = Vyxa(dir, {name, "B.TXT"});
    ASSERT_EQ(r.exitCode, 0) << length << r.errors;
    EXPECT_EQ(Listed(dir, name), (std::vector<std::string>{"A.TXT", "B.TXT"})) << length;
  }
  EXPECT_EQ(Names(dir.path()).size(), 4u);  // the inputs and the two archives, nothing else
}

// A new archive in a directory the run may not write is refused with the reason, not taken
// for a name that keeps changing.
TEST(VyxaUpdate, ANewArchiveWhereTheRunMayNotWriteIsRefusedWithTheReason) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs the superuser and setpriv, to run vyxa as another user";
  }
  TempDir dir;
  dir.Write("F.TXT", "f");
  fs::create_directory(dir.path() / "RO");
  ASSERT_EQ(chmod((dir.path() / "RO").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir.path() / "F.TXT").c_str(), 0644), 0);
  vyxtest::ChildRun run;
  run.nullInput = true;
  run.options.workingDirectory = dir.path();
  const vyxtest::ChildEnd r = vyxtest::RunChild(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", vyxtest::BuiltProgram("vyxa").string(),
       "RO/A.VYX", "F.TXT"},
      run);
  EXPECT_EQ(r.exitCode, 1) << r.errors;
  EXPECT_EQ(r.errors, "vyxa: RO/A.VYX: cannot write the archive: Permission denied\n");
  EXPECT_EQ(Names(dir.path() / "RO"), std::vector<std::string>{});
}

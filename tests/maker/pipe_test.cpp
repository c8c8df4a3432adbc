// "-" as ARCHIVE: an archive made to standard output, and listed, tested and extracted from
// standard input in one pass; ".VYX" added only where no file of the name exists; a file that
// is no archive said so first, with no table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bounded_run.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::Names;
using vyxtest::Vyxa;
using vyxtest::ArchiveBuilder;
using vyxtest::RunOptions;
using vyxtest::TempDir;

RunOptions Input(const std::string& bytes) {
  RunOptions o;
  o.input = bytes;
  return o;
}

// Three files, one whose entry outgrows the memory an entry is held in before its header.
class VyxaPipes : public ::testing::Test {
 protected:
  VyxaPipes() {
    dir.Write("BIG.TXT", vyxtest::Pattern(3 << 20, 5));
    dir.Write("SMALL.TXT", "small");
    dir.Write("longfilename.txt", "long");
  }
  const std::vector<std::string> kFiles = {"BIG.TXT", "SMALL.TXT", "longfilename.txt"};
  TempDir dir;
};

TEST_F(VyxaPipes, AnArchiveToStandardOutputIsByteForByteTheOneAFileGets) {
  std::vector<std::string> args = {"-1", "--dos-names", "-"};
  args.insert(args.end(), kFiles.begin(), kFiles.end());
  const auto piped = Vyxa(dir, args);
  ASSERT_EQ(piped.exitCode, 0) << piped.errors;
  // The mapping of --dos-names goes to standard error, out of the archive's way.
  EXPECT_EQ(piped.errors, "longfilename.txt -> LONGFI~1.TXT\n");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"BIG.TXT", "SMALL.TXT", "longfilename.txt"}));

  args[2] = "FILE.VYX";
  ASSERT_EQ(Vyxa(dir, args).exitCode, 0);
  EXPECT_TRUE(piped.output == dir.Read("FILE.VYX"));
  EXPECT_EQ(Vyxa(dir, {"-t", "FILE.VYX"}).exitCode, 0);
}

TEST_F(VyxaPipes, ListTestAndExtractReadStandardInputOnce) {
  std::vector<std::string> args = {"-1", "A.VYX"};
  args.insert(args.end(), kFiles.begin(), kFiles.end());
  ASSERT_EQ(Vyxa(dir, args).exitCode, 0);
  const std::string archive = dir.Read("A.VYX");

  const auto tested = Vyxa(dir, {"-t", "-"}, Input(archive));
  EXPECT_EQ(tested.exitCode, 0) << tested.errors;
  std::string expected = Vyxa(dir, {"-t", "A.VYX"}).output;
  expected.replace(expected.find("A.VYX"), 5, "standard input");
  EXPECT_EQ(tested.output, expected);

  const auto listed = Vyxa(dir, {"-l", "-"}, Input(archive));
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  for (const char* name : {" BIG.TXT\n", " SMALL.TXT\n", " longfilename.txt\n", " 3 entries\n"}) {
    EXPECT_NE(listed.output.find(name), std::string::npos) << name << listed.output;
  }

  ASSERT_EQ(Vyxa(dir, {"-x", "-d", "OUT", "-"}, Input(archive)).exitCode, 0);
  for (const std::string& name : kFiles) EXPECT_TRUE(dir.Read("OUT/" + name) == dir.Read(name));
  EXPECT_EQ(Vyxa(dir, {"-xp", "-", "SMALL.TXT"}, Input(archive)).output, "small");

  // Cut off inside the big entry's data: each mode says so, and no file is made of it.
  const std::string cut = archive.substr(0, archive.size() / 2);
  const auto cutTest = Vyxa(dir, {"-t", "-"}, Input(cut));
  EXPECT_EQ(cutTest.exitCode, 1);
  EXPECT_NE(cutTest.output.find("BIG.TXT                                  FAILED (data cut off)"),
            std::string::npos)
      << cutTest.output;
  const auto cutList = Vyxa(dir, {"-l", "-"}, Input(cut));
  EXPECT_EQ(cutList.exitCode, 1);
  EXPECT_NE(cutList.errors.find("standard input: damaged archive: cut off inside the data of BIG.TXT"),
            std::string::npos)
      << cutList.errors;
  const auto cutExtract = Vyxa(dir, {"-x", "-d", "CUT", "-"}, Input(cut));
  EXPECT_EQ(cutExtract.exitCode, 1);
  EXPECT_FALSE(dir.Exists("CUT/BIG.TXT"));
  EXPECT_EQ(Names(dir.path() / "CUT"), std::vector<std::string>{});

  // A named pipe is read the same way (a shell's <(...) gives one).
  ASSERT_EQ(mkfifo((dir.path() / "P.FIFO").c_str(), 0600), 0);
  vyxtest::BoundedOptions o;
  o.run.workingDirectory = dir.path();
  const auto named = vyxtest::RunBounded(
      "/bin/sh", {"-c", "cat A.VYX >P.FIFO & exec \"$0\" -t P.FIFO", vyxtest::BuiltProgram("vyxa")},
      o);
  EXPECT_EQ(named.exitCode, 0) << named.errors;
  EXPECT_NE(named.output.find("No errors in P.FIFO (3 entries)"), std::string::npos) << named.output;
}

// A stream's columns cannot be measured first: an entry with cells wider than any intact entry
// has (an unknown method's number, a packed size far above the size) still gets its row.
TEST(VyxaStreamListing, CellsWiderThanTheColumnsStillListed) {
  TempDir dir;
  vyxtest::EntrySpec unknown;
  unknown.name = "ODD.BIN";
  unknown.data = "xyz";
  unknown.method = 65535;
  vyxtest::EntrySpec packedMore;
  packedMore.name = "GREW.TXT";
  packedMore.data = std::string(40, 'g');
  packedMore.method = 1;
  packedMore.uncompressedSizeGiven = true;
  packedMore.uncompressedSize = 1;
  const std::string archive =
      ArchiveBuilder().Stored("A.TXT", "a").Add(unknown).Add(packedMore).End().bytes();
  dir.Write("ODD.VYX", archive);
  for (const std::string given : {"ODD.VYX", "-"}) {
    const auto listed = Vyxa(dir, {"-l", given}, Input(given == "-" ? archive : ""));
    EXPECT_EQ(listed.exitCode, 0) << given << listed.errors;
    for (const char* row : {"method65535", "-3900%", " A.TXT\n", " ODD.BIN\n", " GREW.TXT\n",
                            " 3 entries\n"}) {
      EXPECT_NE(listed.output.find(row), std::string::npos) << given << row << listed.output;
    }
  }
}

TEST(VyxaNoArchive, TheErrorComesFirstAndNoTableFollows) {
  TempDir dir;
  dir.Write("NOTES.TXT", "notes, no archive\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {{"-l", "NOTES.TXT"}, "", "NOTES.TXT"},
      {{"-t", "NOTES.TXT"}, "", "NOTES.TXT"},
      {{"-x", "-d", "OUT", "NOTES.TXT"}, "", "NOTES.TXT"},
      {{"-l", "-"}, "notes, no archive\n", "standard input"},
      {{"-t", "-"}, "notes, no archive\n", "standard input"},
      {{"-xp", "-"}, "notes, no archive\n", "standard input"},
  };
  for (const Case& c : cases) {
    const auto r = Vyxa(dir, c.args, Input(c.input));
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << c.shown;
    EXPECT_EQ(r.output, "") << c.args[0] << c.shown;
    EXPECT_EQ(r.errors, std::string("vyxa: ") + c.shown + ": not a VYX archive\n");
  }
  EXPECT_FALSE(dir.Exists("OUT"));
}

TEST(VyxaArchiveName, VyxIsAddedOnlyWhereNoFileOfTheNameAsGivenExists) {
  TempDir dir;
  dir.Write("F.TXT", "f");
  dir.Write("SITE/INDEX.HTM", "index");
  dir.Write("CMAKE", ArchiveBuilder().Stored("C.TXT", "c").End().bytes());
  EXPECT_EQ(Vyxa(dir, {"-xp", "CMAKE"}).output, "c");
  EXPECT_EQ(Vyxa(dir, {"-t", "CMAKE"}).exitCode, 0);
  ASSERT_EQ(Vyxa(dir, {"CMAKE", "F.TXT"}).exitCode, 0);  // updated, not CMAKE.VYX
  EXPECT_EQ(Vyxa(dir, {"-xp", "CMAKE", "F.TXT"}).output, "f");
  ASSERT_EQ(Vyxa(dir, {"NEW", "F.TXT"}).exitCode, 0);
  ASSERT_EQ(Vyxa(dir, {"-r", "SITE", "SITE"}).exitCode, 0);  // a directory is no archive name
  EXPECT_EQ(Vyxa(dir, {"-xp", "SITE.VYX"}).output, "index");
  const auto l = Vyxa(dir, {"-l", "MISSING"});
  EXPECT_EQ(l.exitCode, 1);
  EXPECT_EQ(l.errors, "vyxa: MISSING.VYX: No such file or directory\n");
  ASSERT_EQ(Vyxa(dir, {"-", "F.TXT"}).exitCode, 0);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"CMAKE", "F.TXT", "NEW.VYX", "SITE", "SITE.VYX"}));
}

}  // namespace

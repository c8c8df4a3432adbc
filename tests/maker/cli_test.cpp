// vyxa as a user runs it: archives made, listed and tested, refused inputs, the options and
// exit codes. (Every method through -x and vyxo: levels_test.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::Vyxa;
using vyxtest::TempDir;

TEST(VyxaCreate, RecursionStoresBackslashNamesAndDates) {
  TempDir src;
  src.Write("DOCS/SUB/NOTE.TXT", "note");
  src.Write("DOCS/A.TXT", "a");
  // DOS keeps seconds to 2: 04:05:07 is stored as 04:05:06.
  vyxtest::SetMtime(src.path() / "DOCS/SUB/NOTE.TXT", vyxtest::LocalTime(2001, 2, 3, 4, 5, 7));

  ASSERT_EQ(Vyxa(src, {"-r", "OUT.VYX", "DOCS"}).exitCode, 0);
  const auto list = Vyxa(src, {"-l", "OUT.VYX"});
  ASSERT_EQ(list.exitCode, 0);
  EXPECT_NE(list.output.find(" 2001-02-03 04:05:06 "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find(" DOCS\\SUB\\NOTE.TXT\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find(" DOCS\\A.TXT\n"), std::string::npos) << list.output;

  EXPECT_EQ(Vyxa(src, {"-t", "OUT.VYX"}).exitCode, 0);
}

// The saved percentage is cut, not rounded: TEST.JPG saves 1119 of 40372 bytes, which is 2.77%,
// and shows 2%. The last row works from the sums, 66207 of 100926, not from the average of the
// rows, and gives 34%.
TEST(VyxaListing, ExactRowsOfARealArchive) {
  TempDir dir;
  const auto r = Vyxa(dir, {"--list", vyxtest::DataPath("real/reduce2.vyx").string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "Method     Size Packed Saved Date       Time     CRC      Name\n"
            "-------- ------ ------ ----- ---------- -------- -------- ----\n"
            "shrunk    15498   5391   65% 2022-08-01 19:23:04 ef83cb78 TECT.TXT\n"
            "reduced2  45056  21563   52% 2022-08-01 19:23:04 4640be51 TEST.EXE\n"
            "reduced2  40372  39253    2% 2022-08-01 19:23:04 9a55867a TEST.JPG\n"
            "-------- ------ ------ -----                              ----\n"
            "         100926  66207   34%                              3 entries\n");
}

// An unlisted method, a negative saving and ten-digit sizes stretch the columns. The limit of 79
// characters leaves the last column of the screen free.
TEST(VyxaListing, RowsFit80ColumnsAtTheLargestSizes) {
  TempDir dir;
  vyxtest::EntrySpec small;
  small.name = "README.DOC";
  small.method = 9;  // listed by its number
  small.data = "xy";
  // Only the uncompressed size is forced: two data bytes against a size of 1 give (1 - 2) / 1, or
  // -100%.
  small.uncompressedSizeGiven = true;
  small.uncompressedSize = 1;  // saved -100%
  vyxtest::EntrySpec big;
  big.name = "LONGFI~1.TXT";
  big.method = 1;
  big.compressedSizeGiven = big.uncompressedSizeGiven = true;
  big.compressedSize = big.uncompressedSize = 0x7FFFFFFF;  // its data cut off
  dir.Write("BIG.VYX", vyxtest::ArchiveBuilder().Add(small).Add(big).bytes());
  const auto r = Vyxa(dir, {"-l", "BIG.VYX"});
  // The big entry claims 2147483647 bytes that are not in the file, so listing fails, yet the rows
  // are still printed: heading, rule, two entries, rule and totals make the six counted below.
  EXPECT_EQ(r.exitCode, 1);
  std::istringstream rows(r.output);
  int count = 0;
  for (std::string row; std::getline(rows, row); ++count) {
    EXPECT_LE(row.size(), 79u) << row;
  }
  EXPECT_EQ(count, 6) << r.output;
  EXPECT_NE(r.output.find("method9 "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" -100% "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" 2147483647 2147483647 "), std::string::npos) << r.output;
}

// Intact archives must pass, then each damaged copy must make -t exit with 1. Each copy is also
// listed, which separates defects of the structure (exit code 1) from those that show only when an
// entry is tested (exit code 0).
TEST(VyxaTesting, RealArchivesPassAndDamagedCopiesFail) {
  TempDir dir;
  for (const char* name :
       {"shrink.vyx", "reduce1.vyx", "reduce2.vyx", "reduce3.vyx", "reduce4.vyx"}) {
    const auto r = Vyxa(dir, {"-t", vyxtest::DataPath(std::string("real/") + name).string()});
    EXPECT_EQ(r.exitCode, 0) << name << r.output;
    EXPECT_EQ(r.output.find("FAILED"), std::string::npos) << r.output;
  }
  const std::string good = vyxtest::ReadFile(vyxtest::DataPath("real/shrink.vyx"));
  struct Damage {
    const char* what;
    std::string bytes;
    const char* expected;  // in standard output, or nullptr when only the exit code counts
    int listExitCode;      // listing checks the structure only
  };
  std::string flipped = good;
  // The 30 header bytes and the 8 characters of TECT.TXT come first, so this lands 2000 bytes into
  // the packed data; 0x10 toggles one bit and leaves the sizes as they were.
  flipped[30 + 8 + 2000] = static_cast<char>(flipped[30 + 8 + 2000] ^ 0x10);
  std::string unknown = good;
  unknown[4 + 4] = 7;  // method of the first entry
  std::string hugeSize = good;
  // Low byte first, the field becomes 0x7FFFFFFF, the largest size still in range, so the entry
  // gets as far as the CRC check instead of being refused by its header.
  hugeSize[4 + 18] = hugeSize[4 + 19] = hugeSize[4 + 20] = static_cast<char>(0xFF);
  hugeSize[4 + 21] = 0x7F;
  // OK.TXT comes first here and in claiming, so the loop below can check that a bad second entry
  // does not make the good one fail.
  const auto named = [](const char* name) {
    return vyxtest::ArchiveBuilder().Stored("OK.TXT", "ok").Stored(name, "data").End().bytes();
  };
  // A second entry of 4 data bytes whose header claims uncompressedSize.
  const auto claiming = [](std::uint16_t method, std::uint32_t uncompressedSize) {
    vyxtest::EntrySpec e;
    e.name = "BAD.TXT";
    e.data = "data";
    e.method = method;
    e.uncompressedSizeGiven = true;
    e.uncompressedSize = uncompressedSize;
    return vyxtest::ArchiveBuilder().Stored("OK.TXT", "ok").Add(e).End().bytes();
  };
  // For the 4 data bytes of claiming, 385 * 5 = 1925 is accepted and fails only at the CRC, while
  // 1926 is refused as too large. 0x80000000 is one above the size in hugeSize. The over-long name
  // has 76 + 4 = 80 characters, one more than a DOS path may have.
  const std::vector<Damage> cases = {
      {"a flipped bit", flipped, "TECT.TXT                                 FAILED", 0},
      {"an unknown method", unknown, "FAILED (unknown method 7)", 0},
      {"a huge uncompressed size", hugeSize, "FAILED (CRC error)", 0},
      {"cut off in the data", good.substr(0, 9000), "FAILED (data cut off)", 1},
      // Headers that rule their entry out before any decoding, the first fault named.
      {"stored sizes that differ", claiming(0, 5), "FAILED (sizes differ for a stored entry)", 0},
      {"a size of 2^31", claiming(0, 0x80000000u), "FAILED (size out of range)", 0},
      {"more than reduced data can give", claiming(2, 385 * 5 + 1),
       "FAILED (size larger than the data can give)", 0},
      {"as much as reduced data can give", claiming(2, 385 * 5), "FAILED (CRC error)", 0},
      {"no end signature", good.substr(0, good.size() - 4), nullptr, 1},
      {"garbage header", std::string(100, 'Z'), nullptr, 1},
      {"empty file", "", nullptr, 1},
      // Names that the extractor refuses.
      {"a climbing name", named("..\\UP.TXT"), "..\\UP.TXT", 0},
      {"an absolute name", named("\\ROOT.TXT"), "\\ROOT.TXT", 0},
      {"a drive", named("C:X.TXT"), "C:X.TXT", 0},
      {"a wildcard", named("A*.TXT"), "A*.TXT", 0},
      {"an empty name", named(""), "testing                                          FAILED", 0},
      {"a name longer than a DOS path", named((std::string(76, 'L') + ".TXT").c_str()),
       "LLLL.TXT FAILED (the name is longer", 0},
  };
  for (const Damage& d : cases) {
    dir.Write("BAD.VYX", d.bytes);
    const auto r = Vyxa(dir, {"-t", "BAD.VYX"});
    EXPECT_EQ(r.exitCode, 1) << d.what;
    if (d.expected != nullptr) {
      const std::size_t at = r.output.find(d.expected);
      ASSERT_NE(at, std::string::npos) << d.what << "\n" << r.output;
      // Some expected texts are only a name; searching on from where it was found keeps a FAILED
      // printed for an earlier entry from counting.
      EXPECT_NE(r.output.find("FAILED", at), std::string::npos) << d.what << "\n" << r.output;
    }
    EXPECT_EQ(r.output.find("OK.TXT                                   FAILED"), std::string::npos);
    EXPECT_EQ(Vyxa(dir, {"-l", "BAD.VYX"}).exitCode, d.listExitCode) << d.what;
  }
}

TEST(VyxaRefuses, BadNamesAndInputsWithExitCode1) {
  TempDir dir;
  dir.Write("SUB/OK.TXT", "ok");
  dir.Write("\xE6\x97\xA5.TXT", "no code page 437 form");
  dir.Write("A:B.TXT", "a drive for DOS");
  dir.Write("Q?.TXT", "a wildcard");
  dir.Write("LT<.TXT", "a redirection");
  dir.Write("BELL\a.TXT", "a control byte");
  const std::string longName = std::string(76, 'L') + ".TXT";  // 80 characters
  dir.Write(longName, "longer than a DOS path");
  struct Refusal {
    std::string arg;
    const char* message;
  };
  const std::vector<Refusal> cases = {
      {"\xE6\x97\xA5.TXT", "the name has no code page 437 form"},
      {"A:B.TXT", "cannot be a DOS name"},
      {"Q?.TXT", "cannot be a DOS name"},
      {"LT<.TXT", "cannot be a DOS name"},
      {"BELL\a.TXT", "cannot be a DOS name"},
      {longName, "longer than the 79 characters of a DOS path"},
      {"MISSING.TXT", "No such file or directory"},
      {"SUB", "is a directory (use -r to add its contents)"},
  };
  for (const Refusal& c : cases) {
    const auto r = Vyxa(dir, {"A.VYX", c.arg, "SUB/OK.TXT"});
    EXPECT_EQ(r.exitCode, 1) << c.arg;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    // The other input still goes in.
    const auto list = Vyxa(dir, {"-l", "A.VYX"});
    EXPECT_NE(list.output.find(" SUB\\OK.TXT\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(" 1 entry\n"), std::string::npos) << list.output;
  }
}

TEST(VyxaRefuses, FilesOf2GiBOrMore) {
  // Sparse files, refused by their size before a byte is read: the run is over at once. At
  // 4 GiB a size kept in 32 bits would read as 0 and pass.
  TempDir dir;
  dir.Write("OK.TXT", "ok");
  for (const std::uintmax_t size :
       {std::uintmax_t{1} << 31, (std::uintmax_t{1} << 31) + 1, std::uintmax_t{1} << 32}) {
    { std::ofstream f(dir.path() / "HUGE.BIN", std::ios::binary); }
    fs::resize_file(dir.path() / "HUGE.BIN", size);
    for (const char* method : {"store", "best"}) {
      const auto r = Vyxa(dir, {"-m", method, "A.VYX", "HUGE.BIN", "OK.TXT"});
      EXPECT_EQ(r.exitCode, 1) << size << method;
      EXPECT_NE(r.errors.find("HUGE.BIN: refused: files of 2 GiB"), std::string::npos) << r.errors;
      EXPECT_NE(Vyxa(dir, {"-l", "A.VYX"}).output.find(" 1 entry\n"), std::string::npos);
    }
  }
}

// Exit code 2 stands for a wrong command line, 1 for work that failed. The order of the cases
// matters: the first one that succeeds is -1, which makes A.VYX, so those before it are rejected
// on their arguments alone, and -t A.VYX near the end needs that archive.
TEST(VyxaUsage, ExitCodes) {
  TempDir dir;
  dir.Write("F.TXT", "f");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Levels run from 1 to 9, so 0 and 10 are refused, and a level or a method is also refused
  // together with -x. Two modes at once, a value for --list and a final -m without its value are
  // usage errors too.
  const std::vector<Case> cases = {
      {{}, 2},
      {{"A.VYX"}, 2},
      {{"-m", "deflate", "A.VYX", "F.TXT"}, 2},
      {{"--bogus", "A.VYX", "F.TXT"}, 2},
      {{"-q", "A.VYX", "F.TXT"}, 2},
      {{"--list=x", "A.VYX"}, 2},
      {{"A.VYX", "F.TXT", "-m"}, 2},
      {{"-l", "-t", "A.VYX"}, 2},
      {{"-x", "-l", "A.VYX"}, 2},
      {{"-l", "A.VYX", "F.TXT"}, 2},
      {{"-l", "-r", "A.VYX"}, 2},
      {{"-x", "-m", "store", "A.VYX"}, 2},
      {{"-d", "OUT", "A.VYX", "F.TXT"}, 2},
      {{"-x", "-o", "-n", "A.VYX"}, 2},
      {{"-xp", "-d", "OUT", "A.VYX"}, 2},
      {{"-x", "-9", "A.VYX"}, 2},
      {{"--level=0", "A.VYX", "F.TXT"}, 2},
      {{"--level=10", "A.VYX", "F.TXT"}, 2},
      {{"-1", "A.VYX", "F.TXT"}, 0},
      {{"-9", "-m", "reduce4", "A.VYX", "F.TXT"}, 0},
      {{"--level=5", "A.VYX", "F.TXT"}, 0},
      {{"-h"}, 0},
      {{"--version"}, 0},
      {{"--method=shrink", "A.VYX", "F.TXT"}, 0},
      {{"-mreduce3", "A.VYX", "F.TXT"}, 0},
      {{"A.VYX", "-m", "store", "F.TXT"}, 0},  // options may follow operands
      {{"-t", "A.VYX"}, 0},
      {{"-t", "NONE.VYX"}, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const auto r = Vyxa(dir, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << joined << "\n" << r.errors;
    if (c.exitCode == 2) {
      EXPECT_NE(r.errors.find("Try 'vyxa --help'"), std::string::npos) << joined;
    }
  }
  EXPECT_NE(Vyxa(dir, {"--help"}).output.find("Usage: vyxa"), std::string::npos);
}

TEST(VyxaUsage, ShortOptionsCombineAndDoubleDashEndsThem) {
  TempDir dir;
  dir.Write("-r", "a file named like an option");
  dir.Write("OUT/-r", "old");
  // Without the double dash, -r would be read as the recursion option and the command would be
  // left with no input.
  ASSERT_EQ(Vyxa(dir, {"A.VYX", "--", "-r"}).exitCode, 0);
  EXPECT_NE(Vyxa(dir, {"-l", "A.VYX"}).output.find(" -r\n"), std::string::npos);
  // -x -o, -xo and the long forms are one and the same.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-x", "-o", "-d", "OUT", "A.VYX"},
        std::vector<std::string>{"-xo", "-dOUT", "A.VYX"},
        std::vector<std::string>{"--extract", "--overwrite", "--directory=OUT", "A.VYX", "--",
                                 "-r"}}) {
    // Each round puts the old contents back, so the check below proves that this spelling
    // overwrote the file, not an earlier one. The third spelling also names -r after the double
    // dash, as the entry to extract.
    dir.Write("OUT/-r", "old");
    const auto r = Vyxa(dir, args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << r.errors;
    EXPECT_EQ(dir.Read("OUT/-r"), "a file named like an option") << args[0];
  }
}

}  // namespace

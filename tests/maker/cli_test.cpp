// vyxa as a user runs it: archives made, listed and tested, refused inputs, exit codes, and
// archives extracted by the built vyxo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::RunProgram;
using vyxtest::TempDir;

vyxtest::RunResult Vyxa(const TempDir& dir, const std::vector<std::string>& args) {
  vyxtest::RunOptions o;
  o.workingDirectory = dir.path();
  return RunProgram("vyxa", args, o);
}

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>((seed >> 16) % 7 == 0 ? 144 : "abcde\r\n"[(seed >> 20) % 7]);
  }
  return s;
}

TEST(VyxaThroughVyxo, EveryMethodExtractsIntact) {
  TempDir src;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"EMPTY.DAT", ""},
      {"ONE.DAT", "x"},
      {"TEXT.TXT", Pattern(30000, 1)},
      {"BIG.BIN", Pattern(120000, 2) + std::string(20000, '\0')},
      {"TEST.EXE", vyxtest::ReadFile(vyxtest::DataPath("real/expected/TEST.EXE"))},
  };
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    src.Write(name, bytes);
    names.push_back(name);
  }
  for (const char* method :
       {"store", "shrink", "reduce1", "reduce2", "reduce3", "reduce4", "best"}) {
    TempDir drive;
    std::vector<std::string> args = {"-m", method, (drive.path() / "A.VYX").string()};
    args.insert(args.end(), names.begin(), names.end());
    const auto made = Vyxa(src, args);
    ASSERT_EQ(made.exitCode, 0) << method << made.errors;

    vyxtest::RunOptions o;
    o.workingDirectory = drive.path();
    o.environment = {{"DOS_DRIVE_C", drive.path().string()}};
    const auto run = RunProgram("vyxo", {"A.VYX"}, o);
    EXPECT_EQ(run.exitCode, 0) << method;
    EXPECT_EQ(run.output.find("CRC"), std::string::npos) << method << run.output;
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(drive.Exists(name)) << method << " " << name << run.output;
      EXPECT_TRUE(drive.Read(name) == bytes) << method << " " << name;
    }
  }
}

TEST(VyxaCreate, RecursionStoresBackslashNamesAndDates) {
  TempDir src;
  src.Write("DOCS/SUB/NOTE.TXT", "note");
  src.Write("DOCS/A.TXT", "a");
  const fs::path note = src.path() / "DOCS/SUB/NOTE.TXT";
  // 2001-02-03 04:05:06 local time, which DOS keeps to 2 seconds: 04:05:06.
  std::tm tm{};
  tm.tm_year = 101;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, note.c_str(), times, 0), 0);

  ASSERT_EQ(Vyxa(src, {"-r", "OUT.VYX", "DOCS"}).exitCode, 0);
  const auto list = Vyxa(src, {"-l", "OUT.VYX"});
  ASSERT_EQ(list.exitCode, 0);
  EXPECT_NE(list.output.find("2001-02-03  04:05:06  "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("DOCS\\SUB\\NOTE.TXT\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("DOCS\\A.TXT\n"), std::string::npos) << list.output;

  EXPECT_EQ(Vyxa(src, {"-t", "OUT.VYX"}).exitCode, 0);
}

TEST(VyxaListing, ExactRowsOfARealArchive) {
  TempDir dir;
  const auto r = Vyxa(dir, {"--list", vyxtest::DataPath("real/reduce2.vyx").string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "Method          Size      Packed  Saved  Date        Time      CRC       Name\n"
            "--------  ----------  ----------  -----  ----------  --------  --------  ----\n"
            "shrunk         15498        5391    65%  2022-08-01  19:23:04  ef83cb78  TECT.TXT\n"
            "reduced2       45056       21563    52%  2022-08-01  19:23:04  4640be51  TEST.EXE\n"
            "reduced2       40372       39253     2%  2022-08-01  19:23:04  9a55867a  TEST.JPG\n"
            "--------  ----------  ----------  -----                                ----\n"
            "              100926       66207    34%                                3 entries\n");
}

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
  flipped[30 + 8 + 2000] = static_cast<char>(flipped[30 + 8 + 2000] ^ 0x10);
  std::string unknown = good;
  unknown[4 + 4] = 7;  // method of the first entry
  std::string hugeSize = good;
  hugeSize[4 + 18] = hugeSize[4 + 19] = hugeSize[4 + 20] = static_cast<char>(0xFF);
  hugeSize[4 + 21] = 0x7F;
  const std::vector<Damage> cases = {
      {"a flipped bit", flipped, "TECT.TXT                                 FAILED", 0},
      {"an unknown method", unknown, "FAILED (unknown method 7)", 0},
      {"a huge uncompressed size", hugeSize, "FAILED (CRC error)", 0},
      {"cut off in the data", good.substr(0, 9000), "FAILED (data cut off)", 1},
      {"no end signature", good.substr(0, good.size() - 4), nullptr, 1},
      {"garbage header", std::string(100, 'Z'), nullptr, 1},
      {"empty file", "", nullptr, 1},
  };
  for (const Damage& d : cases) {
    dir.Write("BAD.VYX", d.bytes);
    const auto r = Vyxa(dir, {"-t", "BAD.VYX"});
    EXPECT_EQ(r.exitCode, 1) << d.what;
    if (d.expected != nullptr) {
      EXPECT_NE(r.output.find(d.expected), std::string::npos) << r.output;
    }
    EXPECT_EQ(Vyxa(dir, {"-l", "BAD.VYX"}).exitCode, d.listExitCode) << d.what;
  }
}

TEST(VyxaRefuses, BadNamesAndInputsWithExitCode1) {
  TempDir dir;
  dir.Write("SUB/OK.TXT", "ok");
  dir.Write("\xE6\x97\xA5.TXT", "no code page 437 form");
  struct Refusal {
    std::string arg;
    const char* message;
  };
  const std::vector<Refusal> cases = {
      {(dir.path() / "SUB/OK.TXT").string(), "absolute names are not stored"},
      {"SUB/../SUB/OK.TXT", "names with \"..\" are not stored"},
      {"\xE6\x97\xA5.TXT", "the name has no code page 437 form"},
      {"MISSING.TXT", "No such file or directory"},
      {"SUB", "is a directory (use -r to add its contents)"},
  };
  for (const Refusal& c : cases) {
    const auto r = Vyxa(dir, {"A.VYX", c.arg, "SUB/OK.TXT"});
    EXPECT_EQ(r.exitCode, 1) << c.arg;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    // The other input still goes in.
    const auto list = Vyxa(dir, {"-l", "A.VYX"});
    EXPECT_NE(list.output.find("SUB\\OK.TXT\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(" 1 entry\n"), std::string::npos) << list.output;
  }
}

TEST(VyxaRefuses, FilesOf2GiBOrMore) {
  TempDir dir;
  { std::ofstream f(dir.path() / "HUGE.BIN", std::ios::binary); }
  fs::resize_file(dir.path() / "HUGE.BIN", std::uintmax_t{1} << 31);  // sparse
  const auto r = Vyxa(dir, {"A.VYX", "HUGE.BIN"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("2 GiB"), std::string::npos) << r.errors;
}

TEST(VyxaUsage, ExitCodes) {
  TempDir dir;
  dir.Write("F.TXT", "f");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{}, 2},
      {{"A.VYX"}, 2},
      {{"-m", "deflate", "A.VYX", "F.TXT"}, 2},
      {{"--bogus", "A.VYX", "F.TXT"}, 2},
      {{"-l", "-t", "A.VYX"}, 2},
      {{"-l", "A.VYX", "F.TXT"}, 2},
      {{"-h"}, 0},
      {{"--version"}, 0},
      {{"--method=shrink", "A.VYX", "F.TXT"}, 0},
      {{"-mreduce3", "A.VYX", "F.TXT"}, 0},
      {{"-t", "A.VYX"}, 0},
      {{"-t", "NONE.VYX"}, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Vyxa(dir, c.args).exitCode, c.exitCode) << joined;
  }
  EXPECT_NE(Vyxa(dir, {"--help"}).output.find("Usage: vyxa"), std::string::npos);
}

}  // namespace

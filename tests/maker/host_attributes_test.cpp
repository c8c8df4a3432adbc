// The host's modes and exact times: the extra-field block read back whatever surrounds it,
// restored by -x and shown by -l -v; read by vyxo as any archive; an archive without it as
// before.
#include "maker/host_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extractor/archive/vyx_format.h"
#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxa::FindHostAttributes;
using vyxa::HostAttributes;
using vyxtest::Vyxa;
using vyxtest::TempDir;

std::string Block(std::uint16_t tag, const std::string& data, int length = -1) {
  std::string b(4, '\0');
  const auto n = static_cast<std::uint16_t>(length < 0 ? data.size() : length);
  b[0] = static_cast<char>(tag & 0xFF);
  b[1] = static_cast<char>(tag >> 8);
  b[2] = static_cast<char>(n & 0xFF);
  b[3] = static_cast<char>(n >> 8);
  return b + data;
}

std::string Ours(const HostAttributes& a) {
  const auto bytes = vyxa::EncodeHostAttributes(a);
  return std::string(bytes.begin(), bytes.end());
}

TEST(HostAttributes, TheBlockIsFoundWhateverSurroundsIt) {
  const HostAttributes script{0755, 1043794769};  // 2003-01-28 23:59:29 UTC
  const HostAttributes early{0600, -86401};       // before 1970
  const std::string ours = Ours(script);
  // Byte for byte: tag 5956h, length 10, the bits 0755, the time as a signed 64-bit number,
  // each little-endian; before 1970 in two's complement.
  EXPECT_EQ(ours, std::string("VY\x0a\x00\xed\x01\x51\x0b\x37\x3e\x00\x00\x00\x00", 14));
  EXPECT_EQ(Ours(early), std::string("VY\x0a\x00\x80\x01\x7f\xae\xfe\xff\xff\xff\xff\xff", 14));
  struct Case {
    const char* what;
    std::string extra;
    std::optional<HostAttributes> found;
  };
  const std::vector<Case> cases = {
      {"alone", ours, script},
      {"before 1970", Ours(early), early},
      {"after another block", Block(0x0001, "12345678") + ours, script},
      {"before another block", ours + Block(0x4242, "xy"), script},
      {"with more than we know", Block(0x5956, ours.substr(4) + "more"), script},
      {"set-id and sticky bits dropped", Block(0x5956, std::string("\xff\x0f", 2) + ours.substr(6)),
       HostAttributes{0777, script.modified}},
      {"none", "", std::nullopt},
      {"another block only", Block(0x0001, "12345678"), std::nullopt},
      {"ours too short", Block(0x5956, ours.substr(4, 8)), std::nullopt},
      {"cut off", ours.substr(0, 13), std::nullopt},
      {"a block before it runs past the end", Block(0x0001, "12", 200) + ours, std::nullopt},
      {"three stray bytes", "VY\x0a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindHostAttributes(c.extra), c.found) << c.what;
  }
}

// The years 1 to 9999, to the second: a time outside them is not used.
TEST(HostAttributes, OnlyTimesOfTheYears1To9999AreUsed) {
  const struct {
    std::int64_t seconds;
    bool used;
  } cases[] = {
      {-62135596801LL, false},  // 0000-12-31 23:59:59 UTC
      {-62135596800LL, true},   // 0001-01-01 00:00:00
      {0, true},
      {253402300799LL, true},   // 9999-12-31 23:59:59
      {253402300800LL, false},  // 10000-01-01 00:00:00
      {INT64_MIN, false},
      {INT64_MAX, false},
  };
  for (const auto& c : cases) EXPECT_EQ(vyxa::IsPlausibleTime(c.seconds), c.used) << c.seconds;
}

// The archive without its extra fields: what an archive made before them looks like.
std::string WithoutExtraFields(const std::string& archive) {
  std::string out;
  std::size_t pos = 0;
  for (const vyxtest::HeaderAt& e : vyxtest::WalkHeaders(archive)) {
    std::string head = archive.substr(e.offset, e.extraOffset() - e.offset);
    head[28] = head[29] = '\0';  // the extra field's length
    out += head + archive.substr(e.dataOffset(), e.header.compressedSize);
    pos = e.end();
  }
  return out + archive.substr(pos);
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

struct File {
  const char* name;
  mode_t mode;
  int second;  // odd ones are what a DOS stamp cannot hold
};
const File kFiles[] = {{"RUN.SH", 0755, 29}, {"SECRET.TXT", 0600, 31}, {"NOTES.TXT", 0640, 2}};

class VyxaHostAttributes : public ::testing::Test {
 protected:
  VyxaHostAttributes() {
    for (const File& f : kFiles) {
      src.Write(f.name, std::string("contents of ") + f.name);
      fs::permissions(src.path() / f.name, static_cast<fs::perms>(f.mode));
      vyxtest::SetMtime(src.path() / f.name, Time(f.second));
    }
    const auto made = Vyxa(src, {"A.VYX", "RUN.SH", "SECRET.TXT", "NOTES.TXT"});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    src.Write("PLAIN.VYX", WithoutExtraFields(src.Read("A.VYX")));
  }

  static std::time_t Time(int second) { return vyxtest::LocalTime(2003, 1, 28, 23, 59, second); }

  TempDir src;
};

TEST_F(VyxaHostAttributes, ExtractionRestoresModesAndExactTimes) {
  const mode_t mask = CurrentUmask();
  const auto r = Vyxa(src, {"-x", "-d", "OUT", "A.VYX"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  for (const File& f : kFiles) {
    const fs::path p = src.path() / "OUT" / f.name;
    EXPECT_EQ(ModeOf(p), f.mode & ~mask) << f.name;
    EXPECT_EQ(vyxtest::MtimeOf(p), Time(f.second)) << f.name;
  }
  // Without the block, as before: the mode of a new file, the time of the DOS stamp.
  const auto plain = Vyxa(src, {"-x", "-d", "PLAIN", "PLAIN.VYX"});
  ASSERT_EQ(plain.exitCode, 0) << plain.errors;
  for (const File& f : kFiles) {
    const fs::path p = src.path() / "PLAIN" / f.name;
    EXPECT_EQ(ModeOf(p), 0666 & ~mask) << f.name;
    EXPECT_EQ(vyxtest::MtimeOf(p), Time(f.second / 2 * 2)) << f.name;
    EXPECT_EQ(src.Read(std::string("PLAIN/") + f.name), src.Read(std::string("OUT/") + f.name));
  }
}

TEST_F(VyxaHostAttributes, KeptThroughPipesAndUpdates) {
  const mode_t mask = CurrentUmask();
  // Written to standard output (each entry spooled before its header), read from standard
  // input in one walk.
  const auto made = Vyxa(src, {"-", "RUN.SH", "SECRET.TXT", "NOTES.TXT"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  vyxtest::RunOptions piped;
  piped.input = made.output;
  const auto out = Vyxa(src, {"-x", "-d", "PIPED", "-"}, piped);
  ASSERT_EQ(out.exitCode, 0) << out.errors;
  // An update copies the entries it keeps as they stand, their blocks included.
  vyxtest::SetMtime(src.path() / "NOTES.TXT", Time(45));
  ASSERT_EQ(Vyxa(src, {"A.VYX", "NOTES.TXT"}).exitCode, 0);
  ASSERT_EQ(Vyxa(src, {"-x", "-d", "UPDATED", "A.VYX"}).exitCode, 0);
  for (const File& f : kFiles) {
    const int second = std::string(f.name) == "NOTES.TXT" ? 45 : f.second;
    for (const char* dir : {"PIPED/", "UPDATED/"}) {
      const fs::path p = src.path() / (std::string(dir) + f.name);
      EXPECT_EQ(ModeOf(p), f.mode & ~mask) << dir << f.name;
      EXPECT_EQ(vyxtest::MtimeOf(p), Time(dir[0] == 'P' ? f.second : second)) << dir << f.name;
    }
  }
}

TEST_F(VyxaHostAttributes, VyxoReadsTheArchiveAsOneWithoutTheBlock) {
  std::vector<vyxtest::RunResult> runs;
  for (const char* archive : {"A.VYX", "PLAIN.VYX"}) {
    TempDir drive;
    fs::copy_file(src.path() / archive, drive.path() / "X.VYX");
    vyxtest::RunOptions o;
    o.workingDirectory = drive.path();
    o.environment = {{"DOS_DRIVE_C", drive.path().string()}};
    runs.push_back(vyxtest::RunProgram("vyxo", {"X.VYX"}, o));
    EXPECT_EQ(runs.back().exitCode, 0) << archive << runs.back().output;
    for (const File& f : kFiles) {
      EXPECT_EQ(drive.Read(f.name), src.Read(f.name)) << archive << " " << f.name;
      EXPECT_EQ(vyxtest::MtimeOf(drive.path() / f.name), Time(f.second / 2 * 2)) << f.name;
    }
  }
  EXPECT_EQ(runs[0].output, runs[1].output);  // the screen, byte for byte
}

// A block whose time lies outside the years 1 to 9999: -x takes the DOS stamp's time (its mode
// still from the block), -l -v shows no time.
TEST(VyxaHostAttributesRange, ATimeOutsideTheYears1To9999IsNotUsed) {
  TempDir dir;
  const mode_t mask = CurrentUmask();
  std::string archive;
  for (const std::int64_t seconds : {253402300800LL, -62135596801LL}) {
    vyxtest::EntrySpec e;
    e.name = seconds > 0 ? "LATE.TXT" : "EARLY.TXT";
    e.data = "text";
    e.extra = Ours({0700, seconds});
    archive += vyxtest::ArchiveBuilder().Add(e).bytes();
  }
  dir.Write("A.VYX", archive + "\x22\x22\x22\x22");
  const auto r = Vyxa(dir, {"-x", "-d", "OUT", "A.VYX"});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  // The builder's stamp: 2002-11-12 12:00:00, local time.
  const std::time_t stamp = vyxtest::LocalTime(2002, 11, 12, 12, 0, 0);
  for (const char* name : {"LATE.TXT", "EARLY.TXT"}) {
    EXPECT_EQ(vyxtest::MtimeOf(dir.path() / "OUT" / name), stamp) << name;
    EXPECT_EQ(ModeOf(dir.path() / "OUT" / name), 0700 & ~mask) << name;
  }
  const auto list = Vyxa(dir, {"-l", "-v", "A.VYX"});
  for (const char* name : {"LATE.TXT", "EARLY.TXT"}) {
    EXPECT_NE(list.output.find(std::string(" rwx------ ?        ") + name + "\n"),
              std::string::npos)
        << list.output;
  }
}

TEST_F(VyxaHostAttributes, VerboseListingShowsModeAndExactTime) {
  const auto list = Vyxa(src, {"-l", "-v", "A.VYX"});
  ASSERT_EQ(list.exitCode, 0) << list.errors;
  EXPECT_NE(list.output.find(" Mode      Modified            Name\n"), std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find(" 2003-01-28 23:59:28 "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find(" rwxr-xr-x 2003-01-28 23:59:29 RUN.SH\n"), std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find(" rw------- 2003-01-28 23:59:31 SECRET.TXT\n"), std::string::npos)
      << list.output;
  const auto plain = Vyxa(src, {"-l", "-v", "PLAIN.VYX"});
  EXPECT_NE(plain.output.find(" -    -        RUN.SH\n"), std::string::npos) << plain.output;
  // Without -v the table is as it was.
  EXPECT_EQ(Vyxa(src, {"-l", "A.VYX"}).output, Vyxa(src, {"-l", "PLAIN.VYX"}).output);
}

}  // namespace

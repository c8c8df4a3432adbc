// Properties of the two programs over random data, one seed per run (VYX_PROPERTY_SEED, a
// number, replays or varies it; the seed is in every failure message):
//  - whatever the data and the method, vyxa and then vyxo give it back byte for byte;
//  - whatever is done to such an archive (bits flipped, its tail cut, a header field or name
//    changed), vyxo ends by itself with an end of its own (exit code 0, or a run-time error
//    with its number), and writes nothing outside its output directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "extractor/archive/vyx_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bounded_run.h"
#include "tests/support/file_tree.h"
#include "tests/support/run_program.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

using Random = std::mt19937_64;

std::uint64_t Seed() {
  const char* text = std::getenv("VYX_PROPERTY_SEED");
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : 20241107u;
}

std::string SeedNote() {
  return "VYX_PROPERTY_SEED=" + std::to_string(Seed());
}

std::size_t Below(Random& rng, std::size_t n) {
  return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

char RandomByte(Random& rng) {
  return static_cast<char>(Below(rng, 256));
}

// Data of one of six shapes, each of which drives the encoders down other paths: noise (that
// does not compress), runs (long matches, the dictionary filling with long strings), a short
// pattern with mutations (back copies at every distance), text, blocks of all of these, and
// bytes that are mostly the reduce escape 144 and the CRC's own table indexes.
std::string Data(Random& rng, int shape, std::size_t size) {
  std::string s;
  s.reserve(size);
  static const char* const words[] = {"the ",  "sysop ",  "of ",     "message ", "base ",
                                      "file ", "area, ",  "upload ", "door ",    "\r\n",
                                      "node ", "caller ", "BBS ",    "menu. ",   "ANSI "};
  switch (shape) {
    case 0:
      while (s.size() < size) s += RandomByte(rng);
      break;
    case 1:
      while (s.size() < size) s.append(1 + Below(rng, 3000), "\x00\xFF\x90 A"[Below(rng, 5)]);
      break;
    case 2: {
      std::string pattern;
      for (std::size_t n = 1 + Below(rng, 64); n > 0; --n) pattern += RandomByte(rng);
      while (s.size() < size) {
        s += pattern;
        if (Below(rng, 4) == 0) pattern[Below(rng, pattern.size())] = RandomByte(rng);
      }
      break;
    }
    case 3:
      while (s.size() < size) s += words[Below(rng, std::size(words))];
      break;
    case 4:
      while (s.size() < size) s += Data(rng, static_cast<int>(Below(rng, 4)), 1 + Below(rng, 5000));
      break;
    default:
      while (s.size() < size) s += "\x90\x90\x00\x01\x02\xFF\x90"[Below(rng, 7)];
      break;
  }
  s.resize(size);
  return s;
}

// The inputs of one run: the edges of the 8192-byte buffers and of the 4096-byte window, one of
// 200 KB, then sizes spread evenly over their logarithm up to 200 KB. The sanitizer build,
// some ten times slower, looks at fewer of the latter: it is there for what the memory checks
// find, not for volume.
std::vector<std::string> Inputs(Random& rng) {
  std::vector<std::size_t> sizes = {0, 1, 2, 3, 255, 4095, 4096, 4097, 8191, 8192, 8193, 200000};
  const std::size_t count = AddressSanitizerRuntime().empty() ? 30 : 18;
  std::uniform_real_distribution<double> exponent(0.0, std::log(200000.0));
  while (sizes.size() < count) sizes.push_back(static_cast<std::size_t>(std::exp(exponent(rng))));
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    inputs.push_back(Data(rng, static_cast<int>(i % 6), sizes[i]));
  }
  return inputs;
}

std::string InputName(std::size_t i) {
  return "IN" + std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10) +
         ".BIN";
}

const char* const kMethods[] = {"store", "shrink", "reduce1", "reduce2", "reduce3", "reduce4"};

// A fresh drive C: with C:\WORK current, C:\WORK\OUT empty, and neighbours that must stay as
// they are.
struct Drive {
  Drive() {
    fs::create_directories(work() / "OUT");
    dir.Write("ROOT.TXT", "root\r\n");
    dir.Write("WORK/NOTE.TXT", "note\r\n");
    dir.Write("WORK/SUB/INSIDE.TXT", "inside\r\n");
  }
  fs::path work() const { return dir.path() / "WORK"; }
  fs::path out() const { return work() / "OUT"; }

  BoundedResult Run(const std::string& program, const std::vector<std::string>& args) const {
    BoundedOptions options;
    options.run.workingDirectory = work();
    options.run.environment = {{"DOS_DRIVE_C", dir.path().string()}};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (letter != 'C') options.run.unsetEnvironment.push_back(std::string("DOS_DRIVE_") + letter);
    }
    options.run.unsetEnvironment.push_back("DOS_MEMORY_KB");
    // A claimed size of gigabytes must not fill the disk; far more than any input here.
    options.run.fileSizeLimit = 4 << 20;
    options.deadline = std::chrono::seconds(60);
    return RunBounded(BuiltProgram(program), args, options);
  }

  TempDir dir;
};

// Makes an archive of `inputs` with vyxa in `drive`; false (with a failure) when vyxa fails.
bool MakeArchive(const Drive& drive, const char* method, const std::vector<std::string>& inputs) {
  std::vector<std::string> args = {"-m", method, "ARC.VYX"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    drive.dir.Write("WORK/" + InputName(i), inputs[i]);
    args.push_back(InputName(i));
  }
  const BoundedResult r = drive.Run("vyxa", args);
  EXPECT_EQ(r.exitCode, 0) << method << "\n" << r.output << r.errors;
  return r.exitCode == 0;
}

class PropertyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PropertyTest, VyxaThenVyxoGiveTheDataBack) {
  Random rng(Seed());
  const std::vector<std::string> inputs = Inputs(rng);
  Drive drive;
  ASSERT_TRUE(MakeArchive(drive, GetParam(), inputs)) << SeedNote();
  const BoundedResult r = drive.Run("vyxo", {"ARC", "OUT"});
  EXPECT_EQ(r.exitCode, 0) << SeedNote();
  std::string expected =
      "\r\nVYXo - VYX archive extractor\r\nVersion 1.7 - Compiled on December 25, 1998\r\n\r\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    expected +=
        "Extracting: OUT\\" + InputName(i) + " ...     done\r\n" + std::to_string(inputs[i].size());
    const fs::path file = drive.out() / InputName(i);
    ASSERT_TRUE(fs::exists(file)) << InputName(i) << " " << SeedNote();
    EXPECT_TRUE(ReadFile(file) == inputs[i]) << InputName(i) << " of " << inputs[i].size()
                                             << " bytes, shape " << i % 6 << ", " << SeedNote();
  }
  EXPECT_TRUE(r.output == expected) << EscapeBytes(r.output) << "\n" << SeedNote();
}

// Where the entries of an archive start, by walking their headers.
std::vector<std::size_t> EntryOffsets(const std::string& archive) {
  std::vector<std::size_t> offsets;
  for (const HeaderAt& e : WalkHeaders(archive)) offsets.push_back(e.offset);
  return offsets;
}

// One change to an archive, and what it was (for the failure message).
std::string Mutate(Random& rng, std::string& archive) {
  if (archive.empty()) return "nothing left to change";
  const std::vector<std::size_t> entries = EntryOffsets(archive);
  const std::size_t entry = entries.empty() ? 0 : entries[Below(rng, entries.size())];
  // Header fields and names need an entry to be found; bits can always be flipped.
  switch (entries.empty() ? 0 : Below(rng, 5)) {
    case 0: {
      std::string what = "bits flipped at";
      for (std::size_t n = 1 + Below(rng, 4); n > 0; --n) {
        const std::size_t at = Below(rng, archive.size());
        archive[at] = static_cast<char>(archive[at] ^ (1 << Below(rng, 8)));
        what += " " + std::to_string(at);
      }
      return what;
    }
    case 1: {
      const std::size_t length = Below(rng, archive.size());
      archive.resize(length);
      return "cut to " + std::to_string(length) + " bytes";
    }
    case 2: {
      // A field of the fixed header, given a value at an edge or at random.
      static const struct {
        std::size_t offset, width;
      } fields[] = {{4, 2},  {6, 2},  {8, 2},  {10, 2}, {12, 2},
                    {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}};
      static const std::uint32_t values[] = {
          0,      1,      2,       5,          6,          255,        256,       0x7FFF,
          0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE};
      const auto& f = fields[Below(rng, std::size(fields))];
      const std::uint32_t value =
          Below(rng, 3) == 0 ? static_cast<std::uint32_t>(rng()) : values[Below(rng, 15)];
      for (std::size_t i = 0; i < f.width && entry + f.offset + i < archive.size(); ++i) {
        archive[entry + f.offset + i] = static_cast<char>(value >> (8 * i));
      }
      return "field at " + std::to_string(entry + f.offset) + " set to " + std::to_string(value);
    }
    case 3: {
      // Bytes of a stored name that make it climb, start at a root or a drive, or hold
      // wildcards and control bytes.
      static const std::string hostile[] = {"..\\", "../", "\\",  "/",
                                            "C:",   "*",   "?",   std::string(1, '\0'),
                                            "\b",   "..",  ":\\", "\x1B"};
      const auto* p = reinterpret_cast<const std::uint8_t*>(archive.data() + entry + 4);
      const std::size_t nameLength = vyx::LoadU16(p + 22);
      const std::string& piece = hostile[Below(rng, std::size(hostile))];
      const std::size_t at = entry + 30 + Below(rng, nameLength + 1);
      for (std::size_t i = 0;
           i < piece.size() && at + i < entry + 30 + nameLength && at + i < archive.size(); ++i) {
        archive[at + i] = piece[i];
      }
      return "name at " + std::to_string(at) + " given " + EscapeBytes(piece);
    }
    default: {
      const std::size_t at = Below(rng, archive.size());
      const std::size_t length = 1 + Below(rng, 16);
      for (std::size_t i = at; i < at + length && i < archive.size(); ++i) {
        archive[i] = RandomByte(rng);
      }
      return "random bytes at " + std::to_string(at);
    }
  }
}

// The stored names of an archive that can stand on the command line as file specifications, so
// that names with a directory part are tried too (*.* selects only those without).
std::vector<std::string> NameSpecs(const std::string& archive) {
  std::vector<std::string> specs;
  for (const std::size_t entry : EntryOffsets(archive)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(archive.data() + entry + 4);
    const std::string name = archive.substr(entry + 30, vyx::LoadU16(p + 22));
    if (!name.empty() && name.find('\0') == std::string::npos && specs.size() < 19) {
      specs.push_back(name);
    }
  }
  specs.push_back("*.*");
  return specs;
}

TEST_P(PropertyTest, DamagedArchivesEndWellAndWriteOnlyBelowTheOutputDirectory) {
  Random rng(Seed() ^ std::hash<std::string>()(GetParam()));
  std::vector<std::string> inputs;
  for (int i = 0; i < 4; ++i)
    inputs.push_back(Data(rng, i + static_cast<int>(Below(rng, 3)), Below(rng, 6000)));
  std::string archive;
  {
    Drive maker;
    ASSERT_TRUE(MakeArchive(maker, GetParam(), inputs)) << SeedNote();
    archive = ReadFile(maker.work() / "ARC.VYX");
  }
  for (int round = 0; round < 12; ++round) {
    std::string mutant = archive;
    const std::string what = Mutate(rng, mutant) + "; " + Mutate(rng, mutant);
    SCOPED_TRACE(std::string(GetParam()) + ", round " + std::to_string(round) + ": " + what + ", " +
                 SeedNote());
    Drive drive;
    drive.dir.Write("WORK/ARC.VYX", mutant);
    const FileTree before = SnapshotTree(drive.dir.path(), drive.out());
    // The output directory comes last, so that no specification can stand in for it.
    std::vector<std::string> args = {"ARC"};
    for (const auto& spec : NameSpecs(mutant)) args.push_back(spec);
    args.push_back("OUT");
    const BoundedResult r = drive.Run("vyxo", args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    // Exit codes 0 to 3 are the program's own ends; any other must be a run-time error.
    if (r.exitCode > 3 && !r.timedOut) {
      const std::string line = "Runtime error " + std::to_string(r.exitCode) + "\r\n";
      EXPECT_TRUE(r.output.ends_with(line) || r.errors.ends_with(line))
          << "exit code " << r.exitCode << " without its run-time error: " << EscapeBytes(r.output)
          << r.errors;
    }
    EXPECT_EQ(TreeDifference(before, SnapshotTree(drive.dir.path(), drive.out())), "")
        << "written outside the output directory";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, PropertyTest, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

}  // namespace
}  // namespace vyxtest

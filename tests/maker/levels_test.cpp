// Levels and streaming: every level of every method gives the files back byte for byte to
// vyxa's reader and to vyxo's walk (in this process), each level end to end through the
// programs with the files' dates, data larger than any buffer vyxa holds goes through, and a
// FIFO's data reaches the archive while the FIFO is still being written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "extractor/archive/archive_source.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/driver/extractor.h"
#include "maker/archive_file.h"
#include "maker/encode_io.h"
#include "maker/entry_codec.h"
#include "maker/entry_expand.h"
#include "tests/extractor/archive/memory_extractor.h"
#include "tests/maker/vyxa_test_util.h"
#include "tests/support/bounded_run.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::OpenForWriting;
using vyxtest::Pattern;
using vyxtest::TempDir;
using vyxtest::Vyxa;

std::string Random(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

using Files = std::vector<std::pair<std::string, std::string>>;

Files Sorted(Files files) {
  std::sort(files.begin(), files.end());
  return files;
}

// Data that reaches each encoder's corners: the edges, text longer than the reduce parse's
// block, a program, and a file whose best form is stored; at the default level also shorter
// text and runs of zeros after text.
Files RoundTripInputs(int level) {
  Files files = {
      {"EMPTY.DAT", ""},
      {"ONE.DAT", "x"},
      {"LONG.TXT", Pattern(150000, 3)},
      {"TEST.EXE", vyxtest::ReadFile(vyxtest::DataPath("real/expected/TEST.EXE"))},
      {"TEST.JPG", vyxtest::ReadFile(vyxtest::DataPath("real/expected/TEST.JPG"))},
  };
  if (level == vyxa::kDefaultLevel) {
    files.insert(files.end(), {{"SHORT1.TXT", Pattern(30000, 1)},
                               {"SHORT3.TXT", Pattern(30000, 3)},
                               {"ZEROS2.BIN", Pattern(120000, 2) + std::string(20000, '\0')},
                               {"ZEROS4.BIN", Pattern(90000, 4) + std::string(9000, '\0')}});
  }
  return Sorted(files);
}

struct Choice {
  const char* name;  // as -m takes it
  vyxa::MethodChoice choice;
};
constexpr Choice kChoices[] = {
    {"store", vyxa::MethodChoice::kStore},     {"shrink", vyxa::MethodChoice::kShrink},
    {"reduce1", vyxa::MethodChoice::kReduce1}, {"reduce2", vyxa::MethodChoice::kReduce2},
    {"reduce3", vyxa::MethodChoice::kReduce3}, {"reduce4", vyxa::MethodChoice::kReduce4},
    {"best", vyxa::MethodChoice::kBest},
};

// Everything a plan gives the encoder: two levels of the same plan make the same bytes.
std::string PlanKey(const vyxa::EncodingPlan& plan) {
  std::string key = plan.store ? "store" : "";
  for (const vyxa::Candidate& c : plan.candidates) {
    key += " " + std::to_string(c.method) + ":" + std::to_string(c.shrink.flexible) +
           std::to_string(c.shrink.clear) + std::to_string(c.shrink.maxCodeBits) + ":" +
           std::to_string(static_cast<int>(c.reduce.parse)) + "," + std::to_string(c.reduce.chain) +
           "," + std::to_string(c.reduce.niceLength) + "," + std::to_string(c.reduce.parses);
  }
  return key;
}

// The archive that vyxa makes of files by plan, made in this process as create makes it:
// each file through EncodeEntry (candidates on threads, spill buffers in spill), its header
// from what the encoding read.
std::string MakeArchive(const Files& files, const vyxa::EncodingPlan& plan, const fs::path& spill) {
  std::vector<std::uint8_t> archive;
  for (const auto& [name, bytes] : files) {
    vyxa::InputSource input = vyxa::InputSource::Memory(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    vyxa::VectorSink data;
    const vyxa::EntryEncoding made = vyxa::EncodeEntry(input, plan, spill.string(), data);
    EXPECT_EQ(made.failure, vyxa::EntryEncoding::Failure::kNone) << name << made.error;
    EXPECT_EQ(made.written, data.bytes.size()) << name;
    EXPECT_EQ(made.read.size, bytes.size()) << name;
    vyxa::AppendEntry(archive, name, vyxa::ToDosStamp(vyxtest::LocalTime(2003, 1, 28, 23, 59, 58)),
                      made.read.crc, static_cast<std::uint32_t>(made.read.size),
                      {made.method, std::move(data.bytes)});
  }
  vyxa::AppendEndSignature(archive);
  return {archive.begin(), archive.end()};
}

// What -x and -t read: the maker's reader over the archive file, each entry checked by its
// header and expanded block by block, its CRC and length judged.
Files ReadAsVyxaDoes(const std::string& archive, const TempDir& dir) {
  dir.Write("A.VYX", archive);
  vyxa::ArchiveReader reader;
  std::string error;
  if (!reader.Open((dir.path() / "A.VYX").string(), error)) {
    ADD_FAILURE() << error;
    return {};
  }
  const vyxa::ExpansionScratch scratch = vyxa::MakeExpansionScratch();
  Files files;
  vyxa::ArchiveEntry e;
  while (reader.Next(e)) {
    EXPECT_EQ(vyxa::EntryHeaderProblem(e), "") << e.name;
    std::string bytes;
    const vyxa::Expansion x =
        vyxa::ExpandEntry(*scratch, e, reader, [&](std::span<const std::uint8_t> block) {
          bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
          return true;
        });
    EXPECT_EQ(x.problem, nullptr) << e.name << ": " << x.problem;
    files.emplace_back(e.name, std::move(bytes));
  }
  EXPECT_TRUE(reader.complete()) << reader.problem();
  return Sorted(files);
}

// vyxo's whole walk in this process over the archive in memory, into C:\OUT of a drive of its
// own: the files it left there.
Files ReadAsVyxoDoes(const std::string& archive) {
  vyxtest::MemoryExtractor m;
  EXPECT_EQ(vyxo::AllocateIoBuffers(m.x).kind, vyxo::Stop::kNone);
  vyxo::MemorySource source(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  EXPECT_EQ(vyxo::WalkArchiveFrom(m.x, source).kind, vyxo::Stop::kNone);
  EXPECT_EQ(vyxo::ExitCodeOf(m.x.outcome), 0) << "an entry did not come out intact";
  Files files;
  for (const auto& e : fs::directory_iterator(m.Out())) {
    files.emplace_back(e.path().filename().string(), vyxtest::ReadFile(e.path()));
  }
  return Sorted(files);
}

// Every method at every level, read back by vyxa's reader and by vyxo's walk, in this process.
// A level whose plan and inputs are those of the level below (storing at any level, one shrink
// dictionary up to level 6) encodes the same bytes and is read once.
TEST(VyxaLevels, EveryLevelOfEveryMethodGivesTheFilesBackToBothReaders) {
  TempDir dir;
  for (const Choice& c : kChoices) {
    std::string previous;
    for (int level = vyxa::kFastestLevel; level <= vyxa::kSmallestLevel; ++level) {
      const vyxa::EncodingPlan plan = vyxa::PlanEncoding(c.choice, level);
      const Files files = RoundTripInputs(level);
      const std::string key = PlanKey(plan) + " on " + std::to_string(files.size()) + " files";
      if (key == previous) continue;
      previous = key;
      SCOPED_TRACE(std::string(c.name) + " -" + std::to_string(level));
      const std::string archive = MakeArchive(files, plan, dir.path());
      EXPECT_TRUE(ReadAsVyxaDoes(archive, dir) == files) << "read by vyxa";
      EXPECT_TRUE(ReadAsVyxoDoes(archive) == files) << "read by vyxo";
    }
  }
}

// The programs end to end, once at each level and each method at one of them at least (level
// 6 as the defaults give it): a tree made with -r from files of their own dates, written by -x
// below a directory with those dates, and the files of the top directory by vyxo.
TEST(VyxaLevels, EachLevelEndToEndThroughXAndVyxo) {
  TempDir src;
  struct File {
    std::string name;
    std::string bytes;
    std::time_t date;  // even seconds, as DOS keeps them
  };
  const auto in2003 = [](int month) { return vyxtest::LocalTime(2003, month, 28, 23, 59, 58); };
  const auto in1995 = [](int month) { return vyxtest::LocalTime(1995, month, 10, 13, 14, 16); };
  const std::vector<File> tree = {
      {"EMPTY.DAT", "", in2003(1)},
      {"DOCS/ONE.TXT", "x", in2003(2)},
      {"DOCS/SUB/TEXT.TXT", Pattern(30000, 3), in2003(3)},
      {"DOCS/SUB/DEEP/BIG.BIN", Pattern(90000, 4) + std::string(9000, '\0'), in2003(4)},
      {"TEST.EXE", vyxtest::ReadFile(vyxtest::DataPath("real/expected/TEST.EXE")), in2003(5)},
      {"ONE.DAT", "x", in1995(2)},
      {"TEXT.TXT", Pattern(30000, 1), in1995(3)},
      {"BIG.BIN", Pattern(120000, 2) + std::string(20000, '\0'), in1995(6)},
  };
  for (const File& f : tree) {
    src.Write(f.name, f.bytes);
    vyxtest::SetMtime(src.path() / f.name, f.date);
  }
  const char* methodAt[] = {nullptr,   "store", "shrink",  "reduce1", "reduce2",
                            "reduce3", nullptr, "reduce4", "shrink",  "best"};
  for (int level = 1; level <= 9; ++level) {
    const std::string what = std::string(methodAt[level] ? methodAt[level] : "(defaults)") + " -" +
                             std::to_string(level);
    SCOPED_TRACE(what);
    TempDir drive;
    const std::string archive = (drive.path() / "A.VYX").string();
    std::vector<std::string> make = {"-r"};
    if (methodAt[level] != nullptr) {
      make.insert(make.end(), {"-" + std::to_string(level), "-m", methodAt[level]});
    }
    make.insert(make.end(),
                {archive, "EMPTY.DAT", "DOCS", "TEST.EXE", "ONE.DAT", "TEXT.TXT", "BIG.BIN"});
    const auto made = Vyxa(src, make);
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    const std::string out = "OUT-" + std::to_string(level);
    const auto x = Vyxa(src, {"-x", archive, "-d", out});
    EXPECT_EQ(x.exitCode, 0) << x.errors;
    EXPECT_NE(x.output.find("extracted DOCS/SUB/DEEP/BIG.BIN\n"), std::string::npos) << x.output;
    for (const File& f : tree) {
      const std::string path = out + "/" + f.name;
      ASSERT_TRUE(src.Exists(path)) << path;
      EXPECT_TRUE(src.Read(path) == f.bytes) << path;
      EXPECT_EQ(vyxtest::MtimeOf(src.path() / path), f.date) << path;
    }
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(src.path() / out)) {
      written += e.is_directory() ? 0 : 1;
    }
    EXPECT_EQ(written, tree.size());

    // vyxo makes no directory: *.* takes the entries of the top directory.
    vyxtest::RunOptions o;
    o.workingDirectory = drive.path();
    o.environment = {{"DOS_DRIVE_C", drive.path().string()}};
    const auto run = vyxtest::RunProgram("vyxo", {"A.VYX"}, o);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("CRC"), std::string::npos) << run.output;
    for (const File& f : tree) {
      if (f.name.find('/') != std::string::npos) continue;
      ASSERT_TRUE(drive.Exists(f.name)) << f.name << "\n" << run.output;
      EXPECT_TRUE(drive.Read(f.name) == f.bytes) << f.name;
      EXPECT_EQ(vyxtest::MtimeOf(drive.path() / f.name), f.date) << f.name;
    }
  }
}

TEST(VyxaLevels, DataLargerThanTheBuffersVyxaHolds) {
  // Output and intermediate streams beyond the memory that a spill buffer keeps (1 MiB) go to
  // unnamed temporary files; none is left behind.
  TempDir src;
  const std::string big = Random(1500000, 5) + Pattern(600000, 6);
  src.Write("BIG.BIN", big);
  for (const char* method : {"shrink", "reduce1", "best"}) {
    fs::remove(src.path() / "A.VYX");
    ASSERT_EQ(Vyxa(src, {"-1", "-m", method, "A.VYX", "BIG.BIN"}).exitCode, 0) << method;
    const auto x = Vyxa(src, {"-xp", "A.VYX"});
    EXPECT_EQ(x.exitCode, 0) << method << x.errors;
    EXPECT_TRUE(x.output == big) << method;
    EXPECT_EQ(Vyxa(src, {"-t", "A.VYX"}).exitCode, 0) << method;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(src.path())) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A.VYX", "BIG.BIN"})) << method;
  }
}

// A file whose size the host overstates (sysfs says 4096 for a few bytes) is stored when no
// method makes it smaller than the bytes read.
TEST(VyxaLevels, BestKeepsNoFormLargerThanTheBytesRead) {
  const fs::path online = "/sys/devices/system/cpu/online";
  struct stat st {};
  if (stat(online.c_str(), &st) != 0) GTEST_SKIP() << "no " << online;
  const std::string content = vyxtest::ReadFile(online);
  ASSERT_LT(content.size(), static_cast<std::size_t>(st.st_size)) << "the size is not overstated";
  TempDir dir;
  const auto r = Vyxa(dir, {"-m", "best", "A.VYX", online.string()});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const std::string archive = dir.Read("A.VYX");
  ASSERT_GE(archive.size(), vyx::kSignatureSize + vyx::kFixedHeaderSize);
  const vyx::FixedHeader h = vyx::DecodeFixedHeader(
      reinterpret_cast<const std::uint8_t*>(archive.data()) + vyx::kSignatureSize);
  EXPECT_EQ(h.method, vyx::kStored);
  EXPECT_EQ(h.compressedSize, content.size());
  EXPECT_EQ(h.uncompressedSize, content.size());
  EXPECT_EQ(Vyxa(dir, {"-xp", "A.VYX"}).output, content);
}

// The size of the archive being written (a temporary file beside it), 0 while there is none.
std::uintmax_t TemporaryArchiveSize(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (vyxtest::IsTemporaryName(name)) return fs::file_size(e.path());
  }
  return 0;
}

bool WriteString(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

TEST(VyxaStreaming, AFifoIsArchivedWhileItIsStillBeingWritten) {
  // The first part goes in, then the test waits until the archive being made holds a good part
  // of it before it writes the rest: a maker that held its input whole would wait for the end
  // of the FIFO and write nothing before. The methods that read their input again get a copy.
  struct Case {
    const char* method;
    bool writesWhileOpen;
  };
  for (const Case c :
       {Case{"store", true}, Case{"shrink", true}, Case{"reduce2", false}, Case{"best", false}}) {
    TempDir dir;
    const fs::path fifo = dir.path() / "DATA.TXT";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string first = Pattern(8 << 20, 8);
    const std::string rest = Pattern(1 << 20, 9);
    bool grew = false;
    vyxtest::BoundedOptions options;
    options.run.workingDirectory = dir.path();
    options.whileRunning = [&] {
      const int fd = OpenForWriting(fifo);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(WriteString(fd, first));
      if (c.writesWhileOpen) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(grew = TemporaryArchiveSize(dir.path()) >= (1u << 20)) &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      EXPECT_TRUE(WriteString(fd, rest));
      close(fd);
    };
    const auto r = vyxtest::RunBounded(vyxtest::BuiltProgram("vyxa"),
                                       {"-m", c.method, "A.VYX", "DATA.TXT"}, options);
    ASSERT_EQ(r.exitCode, 0) << c.method << r.errors;
    if (c.writesWhileOpen) {
      EXPECT_TRUE(grew) << c.method << ": nothing written while the FIFO was open";
    }
    fs::remove(fifo);
    const auto x = Vyxa(dir, {"-xp", "A.VYX"});
    EXPECT_EQ(x.exitCode, 0) << c.method << x.errors;
    EXPECT_TRUE(x.output == first + rest) << c.method;
  }
}

}  // namespace

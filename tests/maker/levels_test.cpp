// Levels and streaming as a user meets them: every level of every method gives the files back
// byte for byte through -x and through vyxo, data larger than any buffer vyxa holds goes
// through, and a FIFO's data reaches the archive while the FIFO is still being written.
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

#include "extractor/archive/vyx_format.h"
#include "tests/maker/vyxa_test_util.h"
#include "tests/support/bounded_run.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::Pattern;
using vyxtest::Vyxa;
using vyxtest::TempDir;

constexpr const char* kMethods[] = {"store",   "shrink",  "reduce1", "reduce2",
                                    "reduce3", "reduce4", "best"};

std::string Random(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

// The extractor on a drive of its own, into its root.
void ExpectVyxoGivesBack(const fs::path& archive,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& what) {
  TempDir drive;
  fs::copy_file(archive, drive.path() / "A.VYX");
  vyxtest::RunOptions o;
  o.workingDirectory = drive.path();
  o.environment = {{"DOS_DRIVE_C", drive.path().string()}};
  const auto r = vyxtest::RunProgram("vyxo", {"A.VYX"}, o);
  ASSERT_EQ(r.exitCode, 0) << what << r.output;
  for (const auto& [name, bytes] : files) {
    ASSERT_TRUE(drive.Exists(name)) << what << " " << name << "\n" << r.output;
    EXPECT_TRUE(drive.Read(name) == bytes) << what << " " << name;
  }
}

TEST(VyxaLevels, EveryLevelOfEveryMethodGivesTheFilesBack) {
  TempDir src;
  // Text longer than the reduce parse's block, a file whose best form is stored, and the edges.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"EMPTY.DAT", ""},
      {"ONE.DAT", "x"},
      {"TEXT.TXT", Pattern(150000, 3)},
      {"TEST.EXE", vyxtest::ReadFile(vyxtest::DataPath("real/expected/TEST.EXE"))},
      {"TEST.JPG", vyxtest::ReadFile(vyxtest::DataPath("real/expected/TEST.JPG"))},
  };
  std::vector<std::string> args = {"A.VYX"};
  for (const auto& [name, bytes] : files) {
    src.Write(name, bytes);
    args.push_back(name);
  }
  for (int level = 1; level <= 9; ++level) {
    for (const char* method : kMethods) {
      const std::string what = std::string(method) + " -" + std::to_string(level);
      fs::remove(src.path() / "A.VYX");
      std::vector<std::string> make = {"-" + std::to_string(level), "-m", method};
      make.insert(make.end(), args.begin(), args.end());
      const auto made = Vyxa(src, make);
      ASSERT_EQ(made.exitCode, 0) << what << made.errors;
      const std::string out = "OUT-" + std::to_string(level) + "-" + method;
      const auto x = Vyxa(src, {"-x", "A.VYX", "-d", out});
      EXPECT_EQ(x.exitCode, 0) << what << x.errors;
      for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(src.Exists(out + "/" + name)) << what << " " << name;
        EXPECT_TRUE(src.Read(out + "/" + name) == bytes) << what << " " << name;
      }
      ExpectVyxoGivesBack(src.path() / "A.VYX", files, what);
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

// Opens a FIFO for writing once its reader is there, giving up after a while.
int OpenForWriting(const fs::path& fifo) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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

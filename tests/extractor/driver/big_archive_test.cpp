// Archives past 2 GiB and past 4 GiB, through the built program: entries of the largest size
// the format takes, whose data is a hole in a sparse file, so that the walk's skips cross
// those positions in an instant and nothing of their length is ever written to the disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "extractor/archive/vyx_format.h"
#include "tests/extractor/driver/extractor_run.h"

namespace vyxtest {
namespace {

using BigArchiveTest = ExtractorRun;

// Whether files in directory keep their holes: a 64 MiB file of one written byte takes
// (almost) no blocks.
bool KeepsHoles(const std::filesystem::path& directory) {
  const std::filesystem::path probe = directory / "PROBE.BIN";
  const int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  const bool sparse = ftruncate(fd, off_t{64} << 20) == 0 && fstat(fd, &st) == 0 &&
                      st.st_blocks * 512 < (off_t{1} << 20);
  close(fd);
  unlink(probe.c_str());
  return sparse;
}

// The archive at path: each entry's head, then for a hole entry its data left as a hole; the
// rest as given. Fails with the reason the host gave.
class SparseArchive {
 public:
  explicit SparseArchive(const std::filesystem::path& path)
      : fd_(open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644)) {
    if (fd_ < 0) error_ = std::strerror(errno);
  }
  ~SparseArchive() { Close(); }
  SparseArchive(const SparseArchive&) = delete;
  SparseArchive& operator=(const SparseArchive&) = delete;

  // A stored entry of size zero bytes, all of them a hole. Never read by the runs below, so
  // its CRC does not matter.
  void Hole(const std::string& name, std::uint32_t size) {
    EntrySpec e;
    e.name = name;
    e.compressedSizeGiven = e.uncompressedSizeGiven = true;
    e.compressedSize = e.uncompressedSize = size;
    Append(ArchiveBuilder().Add(e).bytes());
    if (error_.empty() && lseek(fd_, static_cast<off_t>(size), SEEK_CUR) < 0) {
      error_ = std::strerror(errno);
    }
  }
  void Append(const std::string& bytes) {
    if (!error_.empty()) return;
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      error_ = errno != 0 ? std::strerror(errno) : "short write";
    }
  }
  // The file's length and the bytes it takes on the disk, once closed.
  bool Close() {
    if (fd_ >= 0 && fstat(fd_, &st_) != 0 && error_.empty()) error_ = std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return error_.empty();
  }
  const std::string& error() const { return error_; }
  std::int64_t length() const { return st_.st_size; }
  std::int64_t onDisk() const { return std::int64_t{st_.st_blocks} * 512; }

 private:
  int fd_;
  std::string error_;
  struct stat st_ {};
};

// Three entries of 2 GiB - 1 each: the headers after them lie past 2^31, 2^32 and 3 * 2^31.
// vyxo passes over their data, each skip a seek from where the last one landed, and extracts
// the small entry at the far end exactly as at the start of an archive; the archive itself,
// far out too, is still known for the file being read.
TEST_F(BigArchiveTest, EntriesPast4GiBAreReachedBySkips) {
  if (!KeepsHoles(work())) GTEST_SKIP() << "the temporary directory's file system keeps no holes";
  const std::string last = "the entry past 6 GiB\r\n";
  const std::string tail = ArchiveBuilder()
                               .Stored("LAST.TXT", last)
                               .Stored("ARC.VYX", "in place of the archive")
                               .End()
                               .bytes();
  std::int64_t length = 0;
  {
    SparseArchive archive(work() / "ARC.VYX");
    for (const char* name : {"BIG1.BIN", "BIG2.BIN", "BIG3.BIN"}) {
      archive.Hole(name, vyx::kLargestSize);
    }
    archive.Append(tail);
    if (!archive.Close()) {
      GTEST_SKIP() << "no archive of 6 GiB in the temporary directory: " << archive.error();
    }
    length = archive.length();
    ASSERT_GT(length, std::int64_t{3} << 31);
    ASSERT_LT(archive.onDisk(), std::int64_t{16} << 20) << "the holes took blocks after all";
  }

  const RunResult r = Run({"ARC", "LAST.TXT"});
  EXPECT_EQ(r.output, kBanner + Extracted("LAST.TXT", static_cast<std::uint32_t>(last.size())));
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Get("LAST.TXT"), last);
  for (const char* name : {"BIG1.BIN", "BIG2.BIN", "BIG3.BIN"}) EXPECT_FALSE(Has(name));

  const RunResult itself = Run({"ARC", "ARC.VYX"});
  EXPECT_EQ(itself.output, kBanner + "Archive being read ARC.VYX\r\nSkipping ARC.VYX ...\r\n");
  EXPECT_EQ(itself.exitCode, 1);
  struct stat st {};
  ASSERT_EQ(stat((work() / "ARC.VYX").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, length);
}

}  // namespace
}  // namespace vyxtest

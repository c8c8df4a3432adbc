// SkipArchiveBytes and the byte reader on their own, over a real file through the DOS layer:
// which bytes each skip lands on, what it costs in reads and seeks of the file, that no skip
// goes backwards, and that nothing is read again once the file has ended; and over a source
// far longer than 4 GiB that holds no bytes, the skips of any size field landing exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "extractor/archive/archive_reader.h"
#include "platform/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace vyxtest {
using namespace vyxo;
namespace {

constexpr std::size_t kFileSize = 3 * 8192 + 500;

std::uint8_t ByteAt(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 13) % 251);
}

// The archive file, with its reads and seeks counted.
class CountingSource final : public ArchiveSource {
 public:
  explicit CountingSource(ArchiveSource& inner) : inner_(inner) {}
  platform::ResultCode Read(std::uint8_t* buffer, std::uint16_t count,
                            std::uint16_t& got) override {
    ++reads;
    return inner_.Read(buffer, count, got);
  }
  platform::ResultCode Position(std::int64_t& position) override {
    return inner_.Position(position);
  }
  platform::ResultCode Seek(std::int64_t position) override {
    ++seeks;
    return inner_.Seek(position);
  }
  platform::ResultCode Close() override { return inner_.Close(); }

  int reads = 0;
  int seeks = 0;

 private:
  ArchiveSource& inner_;
};

// The file DATA.BIN of kFileSize bytes (ByteAt of their positions) on a drive of its own, read
// through the byte reader with its reads and seeks counted.
struct CountedFile {
  CountedFile() : dos_(vyxtest::DriveSettings(drive_.path()), 0, nullptr) {
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>(ByteAt(i));
    drive_.Write("DATA.BIN", bytes);
    reader_.inputBuffer = buffer_;
    EXPECT_EQ(file_.Open("C:\\DATA.BIN"), 0);
    AttachArchive(reader_, counted_);
  }

  void Read(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ReadArchiveByte(reader_);
  }
  std::int16_t Next() { return ReadArchiveByte(reader_); }
  // The input has ended: no byte comes any more, and asking costs no read or seek.
  void ExpectEnded() {
    const int reads = counted_.reads;
    const int seeks = counted_.seeks;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(), -1);
    EXPECT_EQ(counted_.reads, reads);
    EXPECT_EQ(counted_.seeks, seeks);
  }

  vyxtest::TempDir drive_;
  platform::Dos dos_;
  DosFileSource file_{dos_};
  CountingSource counted_{file_};
  std::uint8_t buffer_[kIoBufferSize] = {};
  ArchiveReader reader_;
};

// One step of a skip case over the file: bytes read, a skip, what the next byte must be, the
// reads and seeks of the file so far, the entry's compressed bytes.
struct Step {
  enum Kind { kRead, kSkip, kNext, kEnded, kReads, kSeeks, kEntry, kCompressed } kind;
  std::int64_t value = 0;  // a count, or the position of the byte the next read must give
};
constexpr std::int64_t kNone = -1;  // as a position: no byte comes
// The steps, as the cases spell them.
constexpr auto Read = [](std::int64_t n) { return Step{Step::kRead, n}; };
constexpr auto Skip = [](std::int64_t n) { return Step{Step::kSkip, n}; };
constexpr auto Next = [](std::int64_t at) { return Step{Step::kNext, at}; };
// No byte comes any more, and asking costs no read or seek.
constexpr auto Ended = [] { return Step{Step::kEnded}; };
constexpr auto Reads = [](std::int64_t n) { return Step{Step::kReads, n}; };
constexpr auto Seeks = [](std::int64_t n) { return Step{Step::kSeeks, n}; };
constexpr auto Entry = [](std::int64_t size) { return Step{Step::kEntry, size}; };
constexpr auto Compressed = [](std::int64_t at) { return Step{Step::kCompressed, at}; };

struct SkipCase {
  const char* name;
  std::vector<Step> steps;
};

// Which byte each skip lands on, what it costs, and that the end of the file stays the end.
TEST(SkipTest, EachSkipLandsOnItsByteAtItsCost) {
  constexpr auto kSize = static_cast<std::int64_t>(kFileSize);
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  const SkipCase cases[] = {
      // One less than the 8182 unread bytes: nothing is read.
      {"inside the buffer", {Read(10), Skip(8181), Next(8191), Reads(1), Seeks(0)}},
      // Refilled from the byte after them.
      {"exactly the unread bytes takes the seek path",
       {Read(10), Skip(8182), Seeks(1), Reads(2), Next(8192), Reads(2)}},
      {"from a used-up buffer, not yet refilled",
       {Read(8192), Reads(1), Skip(100), Next(8292), Skip(0), Next(8293), Reads(2)}},
      {"across blocks to the last byte",
       {Read(3), Skip(kSize - 4), Next(kSize - 1), Next(kNone), Ended()}},
      {"beyond the end, and nothing starts the input again",
       {Read(1), Skip(1'000'000), Ended(), Skip(5), Ended()}},
      // Near the top of the signed range the target must not wrap to an earlier position.
      {"the largest skip from far into the file", {Read(8192 + 7), Skip(kMax), Ended()}},
      {"a negative count does not go back",
       {Read(20), Skip(-15), Next(20), Read(8192 - 21), Skip(kMin), Next(8192)}},
      // Nothing is taken past the entry.
      {"the compressed source stops at the entry",
       {Read(5), Entry(2), Compressed(5), Compressed(6), Compressed(kNone), Next(7)}},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountedFile fresh;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const auto byte = [](std::int64_t at) -> std::int16_t {
        return at < 0 || at >= kSize ? -1 : ByteAt(static_cast<std::uint64_t>(at));
      };
      switch (step.kind) {
        case Step::kRead:
          fresh.Read(static_cast<std::size_t>(step.value));
          break;
        case Step::kSkip:
          SkipArchiveBytes(fresh.reader_, step.value);
          break;
        case Step::kNext:
          EXPECT_EQ(fresh.Next(), byte(step.value));
          break;
        case Step::kEnded:
          fresh.ExpectEnded();
          break;
        case Step::kReads:
          EXPECT_EQ(fresh.counted_.reads, step.value);
          break;
        case Step::kSeeks:
          EXPECT_EQ(fresh.counted_.seeks, step.value);
          break;
        case Step::kEntry:
          fresh.reader_.BeginEntryData(static_cast<std::int32_t>(step.value));
          break;
        case Step::kCompressed:
          EXPECT_EQ(ReadCompressedByte(fresh.reader_), byte(step.value));
          break;
      }
    }
  }
}

// Once the file has ended, no byte asked for and no skip costs a read or a seek.
TEST(SkipTest, EndOfInputIsSticky) {
  CountedFile f;
  f.Read(kFileSize);
  EXPECT_EQ(f.Next(), -1);
  const int reads = f.counted_.reads;
  const int seeks = f.counted_.seeks;
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(f.Next(), -1);
  f.reader_.BeginEntryData(1'000'000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ReadCompressedByte(f.reader_), -1);
  SkipArchiveBytes(f.reader_, 10);
  SkipArchiveBytes(f.reader_, 1'000'000);
  EXPECT_EQ(f.counted_.reads, reads);
  EXPECT_EQ(f.counted_.seeks, seeks);
}

// A file of any length whose bytes are ByteAt of their positions, made as they are read; each
// seek's target kept.
class FarSource final : public ArchiveSource {
 public:
  explicit FarSource(std::uint64_t size) : size_(size) {}
  platform::ResultCode Read(std::uint8_t* buffer, std::uint16_t count,
                            std::uint16_t& got) override {
    got = 0;
    while (got < count && at_ < size_) buffer[got++] = ByteAt(at_++);
    return platform::result::kOk;
  }
  platform::ResultCode Position(std::int64_t& position) override {
    position = static_cast<std::int64_t>(at_);
    return platform::result::kOk;
  }
  platform::ResultCode Seek(std::int64_t position) override {
    seeks.push_back(position);
    at_ = static_cast<std::uint64_t>(position);
    return platform::result::kOk;
  }
  platform::ResultCode Close() override { return platform::result::kOk; }

  std::vector<std::int64_t> seeks;

 private:
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

// Skips of the largest sizes a 32-bit field holds, one after another far past 4 GiB: each lands
// on the byte it names, by one seek to exactly there, and their sum never wraps.
TEST(SkipFarIntoALongSource, EverySizeFieldLandsExactly) {
  FarSource far((std::uint64_t{3} << 32) + (1u << 20));  // 12 GiB and 1 MiB
  std::uint8_t buffer[kIoBufferSize];
  ArchiveReader reader;
  reader.inputBuffer = buffer;
  ASSERT_FALSE(AttachArchive(reader, far));
  std::uint64_t at = 0;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(ReadArchiveByte(reader), ByteAt(at++));
  const std::uint32_t skips[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 8191, 1};
  for (const std::uint32_t n : skips) {
    const std::size_t seeks = far.seeks.size();
    ASSERT_FALSE(SkipArchiveBytes(reader, n)) << n;
    at += n;
    if (n >= kIoBufferSize) {
      ASSERT_EQ(far.seeks.size(), seeks + 1) << n;
      EXPECT_EQ(far.seeks.back(), static_cast<std::int64_t>(at)) << n;
    }
    EXPECT_EQ(ReadArchiveByte(reader), ByteAt(at)) << n;
    ++at;
  }
  EXPECT_GT(at, std::uint64_t{3} << 32);
  // Past the end: the input ends, and stays ended.
  ASSERT_FALSE(SkipArchiveBytes(reader, 0xFFFFFFFFu));
  EXPECT_EQ(ReadArchiveByte(reader), -1);
  EXPECT_TRUE(reader.Ended());
}

}  // namespace
}  // namespace vyxtest

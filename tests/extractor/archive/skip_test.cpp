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

class SkipTest : public ::testing::Test {
 protected:
  SkipTest() : dos_(vyxtest::DriveSettings(drive_.path()), 0, nullptr) {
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

TEST_F(SkipTest, InsideTheBufferNothingIsRead) {
  Read(10);
  SkipArchiveBytes(reader_, 8181);  // one less than the 8182 unread bytes
  EXPECT_EQ(Next(), ByteAt(8191));
  EXPECT_EQ(counted_.reads, 1);
  EXPECT_EQ(counted_.seeks, 0);
}

TEST_F(SkipTest, ExactlyTheUnreadBytesTakesTheSeekPath) {
  Read(10);
  SkipArchiveBytes(reader_, 8182);
  EXPECT_EQ(counted_.seeks, 1);
  EXPECT_EQ(counted_.reads, 2);  // refilled from the byte after them
  EXPECT_EQ(Next(), ByteAt(8192));
  EXPECT_EQ(counted_.reads, 2);
}

TEST_F(SkipTest, FromAUsedUpBuffer) {
  Read(8192);
  ASSERT_EQ(counted_.reads, 1);  // the buffer is used up, not yet refilled
  SkipArchiveBytes(reader_, 100);
  EXPECT_EQ(Next(), ByteAt(8292));
  SkipArchiveBytes(reader_, 0);
  EXPECT_EQ(Next(), ByteAt(8293));
  EXPECT_EQ(counted_.reads, 2);
}

TEST_F(SkipTest, AcrossBlocksToTheLastByte) {
  Read(3);
  SkipArchiveBytes(reader_, static_cast<std::int32_t>(kFileSize - 4));
  EXPECT_EQ(Next(), ByteAt(kFileSize - 1));
  EXPECT_EQ(Next(), -1);
  ExpectEnded();
}

TEST_F(SkipTest, BeyondTheEndEndsTheInputAndNothingStartsItAgain) {
  Read(1);
  SkipArchiveBytes(reader_, 1'000'000);
  ExpectEnded();
  SkipArchiveBytes(reader_, 5);
  ExpectEnded();
}

// Once the file has ended, no byte asked for and no skip costs a read or a seek.
TEST_F(SkipTest, EndOfInputIsSticky) {
  Read(kFileSize);
  EXPECT_EQ(Next(), -1);
  const int reads = counted_.reads;
  const int seeks = counted_.seeks;
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(Next(), -1);
  reader_.BeginEntryData(1'000'000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ReadCompressedByte(reader_), -1);
  SkipArchiveBytes(reader_, 10);
  SkipArchiveBytes(reader_, 1'000'000);
  EXPECT_EQ(counted_.reads, reads);
  EXPECT_EQ(counted_.seeks, seeks);
}

// Near the top of the signed range the target must not wrap to an earlier position.
TEST_F(SkipTest, LargestSkipFromFarIntoTheFileDoesNotWrap) {
  Read(8192 + 7);
  SkipArchiveBytes(reader_, std::numeric_limits<std::int32_t>::max());
  ExpectEnded();
}

TEST_F(SkipTest, NegativeCountDoesNotGoBack) {
  Read(20);
  SkipArchiveBytes(reader_, -15);
  EXPECT_EQ(Next(), ByteAt(20));
  Read(8192 - 21);
  SkipArchiveBytes(reader_, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Next(), ByteAt(8192));
}

TEST_F(SkipTest, CompressedSourceStopsAtTheEntry) {
  Read(5);
  reader_.BeginEntryData(2);
  EXPECT_EQ(ReadCompressedByte(reader_), ByteAt(5));
  EXPECT_EQ(ReadCompressedByte(reader_), ByteAt(6));
  EXPECT_EQ(ReadCompressedByte(reader_), -1);
  EXPECT_EQ(Next(), ByteAt(7));  // nothing was taken past the entry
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

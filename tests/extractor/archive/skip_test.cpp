// SkipArchiveBytes and the byte reader on their own, over a real file through the DOS layer:
// which bytes each skip lands on, what it costs in reads and seeks of the file, that no skip
// goes backwards, and that nothing is read again once the file has ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "extractor/archive/archive_reader.h"
#include "platform/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace vyxtest {
using namespace vyxo;
namespace {

constexpr std::size_t kFileSize = 3 * 8192 + 500;

std::uint8_t ByteAt(std::size_t offset) {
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
  platform::ResultCode Position(std::int32_t& position) override {
    return inner_.Position(position);
  }
  platform::ResultCode Seek(std::int32_t position) override {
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

}  // namespace
}  // namespace vyxtest

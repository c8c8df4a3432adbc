// SkipArchiveBytes and the byte reader on their own, over a real file through the DOS layer:
// where each skip leaves the buffer, and that no skip goes backwards or past the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "extractor/archive/archive_reader.h"
#include "platform/dos.h"
#include "tests/support/run_program.h"

namespace vyxo {
namespace {

constexpr std::size_t kFileSize = 3 * 8192 + 500;

std::uint8_t ByteAt(std::size_t offset) {
  return static_cast<std::uint8_t>((offset * 13) % 251);
}

class SkipTest : public ::testing::Test {
 protected:
  SkipTest() : dos_(Settings(), 0, nullptr) {
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>(ByteAt(i));
    drive_.Write("DATA.BIN", bytes);
    reader_.inputBuffer = buffer_;
    OpenArchive(reader_, dos_, file_, "C:\\DATA.BIN");
  }

  platform::DosSettings Settings() const {
    platform::DosSettings settings;
    settings.driveRoots['C' - 'A'] = drive_.path().string();
    return settings;
  }

  void Read(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ReadArchiveByte(reader_);
  }
  std::int16_t Next() { return ReadArchiveByte(reader_); }

  vyxtest::TempDir drive_;
  platform::Dos dos_;
  DosFileSource file_{dos_};
  std::uint8_t buffer_[kIoBufferSize] = {};
  ArchiveReader reader_;
};

TEST_F(SkipTest, InsideTheBufferNothingIsRead) {
  Read(10);
  SkipArchiveBytes(reader_, dos_, 8181);  // one less than the 8182 unread bytes
  EXPECT_EQ(reader_.inputPos, 8192);
  EXPECT_EQ(reader_.inputCount, 8192);
  EXPECT_EQ(Next(), ByteAt(8191));
}

TEST_F(SkipTest, ExactlyTheUnreadBytesTakesTheSeekPath) {
  Read(10);
  SkipArchiveBytes(reader_, dos_, 8182);
  EXPECT_EQ(reader_.inputPos, 1);  // refilled from the byte after them
  EXPECT_EQ(Next(), ByteAt(8192));
}

TEST_F(SkipTest, FromAUsedUpBuffer) {
  Read(8192);
  ASSERT_EQ(reader_.inputPos, reader_.inputCount + 1);
  SkipArchiveBytes(reader_, dos_, 100);
  EXPECT_EQ(Next(), ByteAt(8292));
  SkipArchiveBytes(reader_, dos_, 0);
  EXPECT_EQ(Next(), ByteAt(8293));
}

TEST_F(SkipTest, AcrossBlocksToTheLastByte) {
  Read(3);
  SkipArchiveBytes(reader_, dos_, static_cast<std::int32_t>(kFileSize - 4));
  EXPECT_EQ(Next(), ByteAt(kFileSize - 1));
  EXPECT_EQ(Next(), -1);
  EXPECT_TRUE(reader_.endOfInput);
}

TEST_F(SkipTest, BeyondTheEndSetsEndOfInputAndNothingClearsIt) {
  Read(1);
  SkipArchiveBytes(reader_, dos_, 1'000'000);
  EXPECT_TRUE(reader_.endOfInput);
  EXPECT_EQ(Next(), -1);
  SkipArchiveBytes(reader_, dos_, 5);
  EXPECT_TRUE(reader_.endOfInput);
  EXPECT_EQ(Next(), -1);
}

// Near the top of the signed range the target must not wrap to an earlier position.
TEST_F(SkipTest, LargestSkipFromFarIntoTheFileDoesNotWrap) {
  Read(8192 + 7);
  SkipArchiveBytes(reader_, dos_, std::numeric_limits<std::int32_t>::max());
  EXPECT_TRUE(reader_.endOfInput);
  EXPECT_EQ(Next(), -1);
}

TEST_F(SkipTest, NegativeCountDoesNotGoBack) {
  Read(20);
  SkipArchiveBytes(reader_, dos_, -15);
  EXPECT_EQ(Next(), ByteAt(20));
  Read(8192 - 21);
  SkipArchiveBytes(reader_, dos_, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Next(), ByteAt(8192));
}

TEST_F(SkipTest, CompressedSourceStopsAtTheEntry) {
  Read(5);
  reader_.compressedLeft = 2;
  EXPECT_EQ(ReadCompressedByte(reader_), ByteAt(5));
  EXPECT_EQ(ReadCompressedByte(reader_), ByteAt(6));
  EXPECT_EQ(ReadCompressedByte(reader_), -1);
  EXPECT_EQ(Next(), ByteAt(7));  // nothing was taken past the entry
}

}  // namespace
}  // namespace vyxo

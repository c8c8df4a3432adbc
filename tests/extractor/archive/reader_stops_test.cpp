// What the reader returns instead of ending the program: the stop each damaged header, failed
// read, position query and seek gives, the end it met, and the whole walk handing its stop
// back to the caller in this process, with nothing done after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/archive_source.h"
#include "tests/extractor/archive/memory_extractor.h"
#include "platform/dos.h"
#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"

namespace vyxtest {
using namespace vyxo;
namespace {

using vyxtest::ArchiveBuilder;

// An archive in memory whose nth read (from 0), position query or seek fails with code 162.
class FailingSource final : public ArchiveSource {
 public:
  explicit FailingSource(const std::string& bytes)
      : inner_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {
    inner_.readSize = [](std::uint16_t count) { return count < 16 ? count : std::uint16_t{16}; };
  }
  int failRead = -1;
  bool failPosition = false;
  bool failSeek = false;

  platform::ResultCode Read(std::uint8_t* buffer, std::uint16_t count,
                            std::uint16_t& got) override {
    if (reads_++ == failRead) return kFault;
    return inner_.Read(buffer, count, got);
  }
  platform::ResultCode Position(std::int64_t& position) override {
    return failPosition ? kFault : inner_.Position(position);
  }
  platform::ResultCode Seek(std::int64_t position) override {
    return failSeek ? kFault : inner_.Seek(position);
  }
  platform::ResultCode Close() override { return platform::result::kOk; }

  static constexpr platform::ResultCode kFault = 162;

 private:
  MemorySource inner_;
  int reads_ = 0;
};

struct Met {
  Stop stop;
  int entries = 0;
  bool endSignature = false;
};

// Every header of the archive, the data of each passed over, until a stop or the end.
Met WalkHeaders(FailingSource& source) {
  std::uint8_t buffer[kIoBufferSize];
  ArchiveReader reader;
  reader.inputBuffer = buffer;
  Met met;
  met.stop = AttachArchive(reader, source);
  EntryHeader header;
  while (!met.stop) {
    HeaderRead read = HeaderRead::kEnd;
    met.stop = ReadEntryHeader(reader, header, read);
    if (met.stop || read == HeaderRead::kEnd) break;
    ++met.entries;
    met.stop = SkipArchiveBytes(reader, header.compressedSize);
  }
  met.endSignature = reader.EndSignatureRead();
  return met;
}

TEST(ReaderStops, HeadersAndSkipsSayWhatTheyMet) {
  // A.TXT then a second entry whose data reaches past the 16 bytes of the first read, so that
  // its skip leaves the buffer: a position query and a seek.
  const std::string good =
      ArchiveBuilder().Stored("A.TXT", "a").Stored("B.TXT", std::string(100, 'b')).End().bytes();
  vyxtest::EntrySpec longName;
  longName.name = "N.TXT";
  longName.nameLengthGiven = true;
  longName.nameLength = 256;
  vyxtest::EntrySpec longExtra;
  longExtra.name = "X.TXT";
  longExtra.extraLengthGiven = true;
  longExtra.extraLength = 256;
  struct Case {
    const char* what;
    std::string archive;
    int failRead;
    bool failPosition, failSeek;
    Stop stop;
    int entries;
    bool endSignature;
  };
  const std::vector<Case> cases = {
      {"a whole archive", good, -1, false, false, {}, 2, true},
      {"no end signature", good.substr(0, good.size() - 4), -1, false, false, {}, 2, false},
      {"an empty file", "", -1, false, false, {}, 0, false},
      {"the first read fails", good, 0, false, false, Stop::RunTimeError(162), 0, false},
      {"a read inside a header fails", good, 1, false, false, Stop::RunTimeError(162), 0, false},
      {"the position query of a skip", good, -1, true, false, Stop::RunTimeError(162), 2, false},
      {"the seek of a skip", good, -1, false, true, Stop::IoError(162), 2, false},
      {"neither signature", "\x11\x11\x22\x22", -1, false, false, {Stop::kMissingHeader}, 0, false},
      {"a header cut short", good.substr(0, 20), -1, false, false, {Stop::kMissingHeader}, 0,
       false},
      {"a name over 255", ArchiveBuilder().Add(longName).End().bytes(), -1, false, false,
       {Stop::kNameTooLong}, 0, false},
      {"an extra field over 255", ArchiveBuilder().Add(longExtra).End().bytes(), -1, false, false,
       {Stop::kExtraTooLong}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingSource source(c.archive);
    source.failRead = c.failRead;
    source.failPosition = c.failPosition;
    source.failSeek = c.failSeek;
    const Met met = WalkHeaders(source);
    EXPECT_EQ(met.stop.kind, c.stop.kind);
    EXPECT_EQ(met.stop.value, c.stop.value);
    EXPECT_EQ(met.entries, c.entries);
    EXPECT_EQ(met.endSignature, c.endSignature);
  }
}

// The whole walk returns its stop to the caller, which goes on: a failed read in the middle of
// an entry's data, and a damaged header after an entry; no entry after the stop is looked at.
TEST(ReaderStops, TheWalkHandsItsStopBack) {
  const std::string archive = ArchiveBuilder()
                                  .Stored("A.TXT", std::string(40, 'a'))
                                  .Raw("\x11\x11\x22\x22")
                                  .Stored("B.TXT", "b")
                                  .End()
                                  .bytes();
  struct Case {
    const char* what;
    int failRead;
    Stop::Kind stop;
    std::string aTxt;  // what A.TXT holds after the stop
  };
  const std::vector<Case> cases = {
      {"a failed read in A.TXT's data", 3, Stop::kRunTimeError, ""},
      {"the damaged header after A.TXT", -1, Stop::kMissingHeader, std::string(40, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryExtractor m;
    ASSERT_FALSE(AllocateIoBuffers(m.x));
    FailingSource source(archive);
    source.failRead = c.failRead;
    const Stop stop = WalkArchiveFrom(m.x, source);
    EXPECT_EQ(stop.kind, c.stop);
    if (m.x.writer.file.IsOpen()) m.dos.Close(m.x.writer.file);
    EXPECT_EQ(vyxtest::ReadFile(m.Out() / "A.TXT"), c.aTxt);
    EXPECT_FALSE(std::filesystem::exists(m.Out() / "B.TXT"));
  }
}

}  // namespace
}  // namespace vyxtest

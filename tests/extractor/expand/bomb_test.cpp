// Entries whose sizes promise far more than their data holds, and entries whose data is
// damaged: the extractor writes only what the archive gives, never more than the entry's size,
// passes over what a decoder left, and goes on with the entries that follow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/extractor/driver/extractor_run.h"
#include "tests/extractor/expand/mem_io.h"
#include "tests/support/bounded_run.h"
#include "tests/support/vyxo_text.h"

namespace vyxtest {
namespace {

namespace fs = std::filesystem;
using vyxtest::BitWriter;

// A shrunk stream that says a great deal in few bits: every code is the one about to be
// handed out, so each string is one byte longer than the one before (A, AA, AAA, ...), and the
// dictionary fills as one chain; then the longest string, again and again.
std::string ShrinkBomb(unsigned repeats) {
  BitWriter w;
  unsigned width = 9;
  w.Put('A', width);
  for (unsigned code = 257; code < 8192; ++code) {
    if (code >> width != 0) {
      w.Put(256, width).Put(1, width);
      ++width;
    }
    w.Put(code, width);
  }
  for (unsigned i = 0; i < repeats; ++i) w.Put(8191, width);
  return w.bytes();
}

EntrySpec Entry(const std::string& name, std::uint16_t method, const std::string& data,
                std::uint32_t uncompressedSize, std::uint32_t crc) {
  EntrySpec e;
  e.name = name;
  e.method = method;
  e.data = data;
  e.uncompressedSizeGiven = true;
  e.uncompressedSize = uncompressedSize;
  e.crcGiven = true;
  e.crc = crc;
  return e;
}

class BombTest : public ExtractorRun {};

TEST_F(BombTest, SizesThatPromiseMoreThanTheDataGetOnlyWhatIsThere) {
  // A stored entry claiming more than the archive holds: its data runs to the end of the file.
  EntrySpec stored;
  stored.name = "STORED.BIN";
  stored.data = "0123";
  stored.compressedSizeGiven = true;
  stored.compressedSize = 0x7FFFFFFFu;
  stored.crcGiven = true;
  stored.crc = 0x12345678u;

  struct Case {
    const char* what;
    ArchiveBuilder archive;
    std::string output;
    std::string name;
    std::string written;
    int exitCode;  // 1: the entry did not come out intact; 2: nor was the archive's end reached
  };
  const std::vector<Case> cases = {
      {"reduced entry of 42 bytes with no data, claiming 2 GiB",
       ArchiveBuilder().Add(Entry("BOMB.BIN", 2, "", 0x7FFFFFFFu, 0x12345678u)).End(),
       CrcWarning("BOMB.BIN", 0x12345678u, ""), "BOMB.BIN", "", 1},
      {"stored entry claiming 2 GiB", ArchiveBuilder().Add(stored),
       CrcWarning("STORED.BIN", 0x12345678u, "0123"), "STORED.BIN", "0123", 2},
      {"shrunk entry of some 40 MB whose header says 1 byte",
       ArchiveBuilder().Add(Entry("SHRUNK.BIN", 1, ShrinkBomb(1000), 1, ArchiveCrc("AB"))).End(),
       CrcWarning("SHRUNK.BIN", ArchiveCrc("AB"), "A"), "SHRUNK.BIN", "A", 1},
  };
  ASSERT_EQ(cases[0].archive.bytes().size(), 42u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Before, these wrote gigabytes, or took a read of the archive for every missing byte: the
    // output is held to a mebibyte, so that a bomb ends as a short write, and the archive's
    // reads are counted by the preloaded library.
    const fs::path reads = drive.path() / "READS";
    drive.Write("READS", std::string(8, '\0'));
    RunOptions options;
    options.fileSizeLimit = 1 << 20;
    options.environment = {{"LD_PRELOAD", PreloadList(VYX_HOOK_PRELOAD)},
                           {"VYX_COUNT", "read:ARC.VYX:" + reads.string()}};
    const RunResult r = RunOn(c.archive, {}, options);
    EXPECT_EQ(r.output, kBanner + c.output);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(Get(c.name), c.written);
    // The archive's few bytes take a read or two, and one that finds its end.
    std::uint64_t count = 0;
    std::memcpy(&count, ReadFile(reads).data(), sizeof count);
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 8u);
  }
}

// Each decoder stops where the entry's size is reached, whatever the data goes on to say; what
// is left of the data is passed over and the next entry comes out.
TEST_F(BombTest, DecodersStopAtTheEntrysSize) {
  const std::string shrunk = ShrinkBomb(0);  // 31 MB of A: the strings A, AA, AAA, ...
  const std::string shrunkStart(100, 'A');
  // DLE, length 7Fh with an extra 255: 385 bytes copied from distance 1.
  const std::string reduced = PlainReduced(std::string("A\x90\x7F\xFF\0tail", 9));
  const RunResult r =
      RunOn(ArchiveBuilder()
                .Add(Entry("S.BIN", 1, shrunk, 100, ArchiveCrc(shrunkStart)))
                .Add(Entry("R.BIN", 2, reduced, 20, ArchiveCrc(std::string(20, 'A'))))
                .Stored("NEXT.TXT", "next")
                .End());
  EXPECT_EQ(r.output,
            kBanner + Extracted("S.BIN", 100) + Extracted("R.BIN", 20) + Extracted("NEXT.TXT", 4));
  EXPECT_EQ(Get("S.BIN"), shrunkStart);
  EXPECT_EQ(Get("R.BIN"), std::string(20, 'A'));
  EXPECT_EQ(Get("NEXT.TXT"), "next");
}

// One bad byte makes a reduced entry end early: a DLE where a letter was turns the next two
// bytes into a long copy, which reaches the size, and the last six bytes of the entry are never
// used. The entries after it still come out.
TEST_F(BombTest, DamagedEntryDoesNotLoseTheEntriesAfterIt) {
  const std::string text = "ABCDEFGHIJ";
  std::string damaged = PlainReduced(text);
  damaged[192 + 1] = '\x90';
  const std::string written = "A" + std::string(9, '\0');  // distance 45h: before the start
  const RunResult r = RunOn(ArchiveBuilder()
                                .Add(Entry("BAD.TXT", 2, damaged, 10, ArchiveCrc(text)))
                                .Stored("ONE.TXT", "one")
                                .Add(Entry("TWO.TXT", 2, PlainReduced("two"), 3, ArchiveCrc("two")))
                                .End());
  EXPECT_EQ(r.output, kBanner + CrcWarning("BAD.TXT", ArchiveCrc(text), written) +
                          Extracted("ONE.TXT", 3) + Extracted("TWO.TXT", 3));
  EXPECT_EQ(Get("BAD.TXT"), written);
  EXPECT_EQ(Get("ONE.TXT"), "one");
  EXPECT_EQ(Get("TWO.TXT"), "two");
}

}  // namespace
}  // namespace vyxtest

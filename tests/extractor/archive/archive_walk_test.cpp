// The archive format as the built extractor reads it: damaged headers, the ends of an archive,
// and skips landing at every kind of buffer position (checked by the entry that follows).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/extractor/driver/extractor_run.h"

namespace vyxtest {
namespace {

using ArchiveWalkTest = ExtractorRun;

std::string Filler(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 253);
  return s;
}

const std::string kMissing = "Missing or invalid local file header in ARC.VYX";

TEST_F(ArchiveWalkTest, DamagedHeadersEndTheProgram) {
  auto sized = [](auto set) {
    EntrySpec e;
    e.name = "A.TXT";
    e.data = "abc";
    set(e);
    return ArchiveBuilder().Add(e).End();
  };
  struct Case {
    const char* what;
    ArchiveBuilder archive;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"mixed signature", ArchiveBuilder().Raw("\x11\x11\x22\x22"), kMissing},
      {"mixed the other way", ArchiveBuilder().Raw("\x22\x22\x11\x11"), kMissing},
      {"no signature", ArchiveBuilder().Raw("PK\x03\x04"), kMissing},
      {"cut-off signature reads FFh", ArchiveBuilder().Raw("\x11\x11"), kMissing},
      {"name length 256", sized([](EntrySpec& e) {
         e.nameLengthGiven = true;
         e.nameLength = 256;
       }),
       "Filename of compressed file exceeds 255 characters!"},
      {"extra length 256", sized([](EntrySpec& e) {
         e.extraLengthGiven = true;
         e.extraLength = 256;
       }),
       "Extra field of compressed file exceeds 255 characters!"},
      {"compressed size 2^31", sized([](EntrySpec& e) {
         e.compressedSizeGiven = true;
         e.compressedSize = 0x80000000u;
       }),
       kMissing},
      {"uncompressed size FFFFFFFFh", sized([](EntrySpec& e) {
         e.uncompressedSizeGiven = true;
         e.uncompressedSize = 0xFFFFFFFFu;
       }),
       kMissing},
  };
  for (const Case& c : cases) {
    const RunResult r = RunOn(c.archive);
    EXPECT_EQ(r.output, kBanner + Fatal(c.message)) << c.what;
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_FALSE(Has("A.TXT")) << c.what;
  }
}

// A second entry after a damaged one is never reached, even when selected.
TEST_F(ArchiveWalkTest, EntriesBeforeADamagedHeaderAreExtracted) {
  const RunResult r = RunOn(ArchiveBuilder().Stored("A.TXT", "abc").Raw("\x11\x11\x22\x22"));
  EXPECT_EQ(r.output, kBanner + Extracted("A.TXT", 3) + Fatal(kMissing));
}

TEST_F(ArchiveWalkTest, LongestNameAndExtraAreAccepted) {
  EntrySpec e;
  e.name = std::string(251, 'N') + ".BIN";  // 255 characters
  e.extra = std::string(255, '\x7E');
  e.data = "skipped";
  const RunResult r = RunOn(ArchiveBuilder().Add(e).Stored("B.TXT", "payload").End(), {"B.TXT"});
  EXPECT_EQ(r.output, kBanner + Extracted("B.TXT", 7));
  EXPECT_EQ(Get("B.TXT"), "payload");
}

// No end signature: nothing is printed, but the walk did not reach a proper end.
TEST_F(ArchiveWalkTest, EmptyFileHoldsNoEntries) {
  const RunResult r = RunOn(ArchiveBuilder());
  EXPECT_EQ(r.output, kBanner);
  EXPECT_EQ(r.exitCode, 2);
}

// Without the end signature, a last entry that is passed over ends the walk without a message
// (its skip reaches the end of the file), but not well: entries may be missing; one that is
// extracted leaves the next signature unread, and that reads as FFh bytes.
TEST_F(ArchiveWalkTest, ArchiveWithoutEndSignature) {
  const ArchiveBuilder archive = ArchiveBuilder().Stored("A.TXT", "abc").Stored("B.TXT", "defg");
  RunResult r = RunOn(archive, {"A.TXT"});
  EXPECT_EQ(r.output, kBanner + Extracted("A.TXT", 3));
  EXPECT_EQ(r.exitCode, 2);
  std::filesystem::remove(work() / "A.TXT");
  r = RunOn(archive);
  EXPECT_EQ(r.output, kBanner + Extracted("A.TXT", 3) + Extracted("B.TXT", 4) + Fatal(kMissing));
  EXPECT_EQ(r.exitCode, 2);
}

// The same when the passed-over data ends exactly at the end of a full input buffer.
TEST_F(ArchiveWalkTest, ArchiveWithoutEndSignatureEndingAtABufferEdge) {
  const RunResult r = RunOn(
      ArchiveBuilder().Stored("A.TXT", "abc").Stored("S.BIN", Filler(8192 - 38 - 35)), {"A.TXT"});
  EXPECT_EQ(r.output, kBanner + Extracted("A.TXT", 3));
}

// Skips of the entry S.BIN, placed so that its data ends at chosen points of the 8192-byte
// input buffer; B.TXT after it must come out intact.
TEST_F(ArchiveWalkTest, SkipsLandOnTheNextEntry) {
  constexpr std::size_t kHeader = 30 + 5;  // fixed header, signature and a five-letter name
  struct Case {
    const char* what;
    std::size_t before;  // data of a passed-over F.BIN in front of S.BIN; 0: no F.BIN
    std::size_t size;    // data of S.BIN
  };
  const std::vector<Case> cases = {
      {"inside the buffer", 0, 100},
      {"one byte before its end", 0, 8192 - kHeader - 1},
      {"exactly at its end (seek path)", 0, 8192 - kHeader},
      {"one byte past it", 0, 8192 - kHeader + 1},
      {"across several blocks", 0, 3 * 8192 + 17},
      {"from a used-up buffer", 8192 - 2 * kHeader, 100},
      {"from a used-up buffer across blocks", 8192 - 2 * kHeader, 2 * 8192},
      {"from a used-up buffer to a block edge", 8192 - 2 * kHeader, 8192},
      {"zero bytes from a used-up buffer", 8192 - 2 * kHeader, 0},
  };
  const std::string payload = "payload";
  for (const Case& c : cases) {
    ArchiveBuilder archive;
    if (c.before > 0) archive.Stored("F.BIN", Filler(c.before));
    if (c.before > 0) {
      // F.BIN's header, its data and S.BIN's header end exactly at the first block's end.
      ASSERT_EQ(archive.bytes().size() + kHeader, 8192u) << c.what;
    }
    archive.Stored("S.BIN", Filler(c.size)).Stored("B.TXT", payload).End();
    const RunResult r = RunOn(archive, {"B.TXT"});
    EXPECT_EQ(r.output, kBanner + Extracted("B.TXT", 7)) << c.what;
    EXPECT_EQ(Get("B.TXT"), payload) << c.what;
    std::filesystem::remove(work() / "B.TXT");
  }
}

// Extracted data crossing a block edge, with the next header split by another.
TEST_F(ArchiveWalkTest, ExtractedEntriesAcrossBlockEdges) {
  const std::string a = Filler(8192 - 35 - 10), b = Filler(9000);
  const RunResult r = RunOn(ArchiveBuilder().Stored("A.BIN", a).Stored("B.BIN", b).End());
  EXPECT_EQ(r.output, kBanner + Extracted("A.BIN", 8147) + Extracted("B.BIN", 9000));
  EXPECT_TRUE(Get("A.BIN") == a);
  EXPECT_TRUE(Get("B.BIN") == b);
}

TEST_F(ArchiveWalkTest, EntryWithNoNameAndNoDataBelowAnOutputDirectory) {
  std::filesystem::create_directory(work() / "OUT");
  // The empty name would name the directory itself: it is refused as it is without one.
  const RunResult r =
      RunOn(ArchiveBuilder().Stored("", "").Stored("B.TXT", "b").End(), {"OUT", "*.*"});
  EXPECT_EQ(r.output,
            kBanner + "Unsafe file name \r\nSkipping  ...\r\n" + Extracted("OUT\\B.TXT", 1));
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
}  // namespace vyxtest

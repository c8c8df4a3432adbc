// Round trips through the extractor's own decoders, for every method, on data chosen to reach
// the awkward corners of each encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/expand/decoder_io.h"
#include "extractor/expand/reduce_format.h"
#include "extractor/expand/unshrink_decoder.h"
#include "maker/archive_file.h"
#include "maker/entry_codec.h"
#include "maker/reduce_encoder.h"
#include "maker/shrink_encoder.h"
#include "tests/support/run_program.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Lcg(std::size_t n, std::uint32_t seed, std::uint32_t alphabet) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((seed >> 16) % alphabet);
  }
  return out;
}

Bytes Text(std::size_t n) {
  static const char* words[] = {"the ",   "archive ", "maker ", "writes ", "codes ", "and ",
                                "bytes ", "\r\n",     "DLE ",   "window ", "of ",    "4096 "};
  Bytes out;
  std::uint32_t seed = 7;
  while (out.size() < n) {
    seed = seed * 1103515245u + 12345u;
    const char* w = words[(seed >> 16) % 12];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// Varied, mostly incompressible data with local repeats: fills the shrink dictionary several
// times over, so partial clears happen again and again.
Bytes DictionaryFiller(std::size_t n) {
  Bytes out = Lcg(n, 99, 256);
  for (std::size_t i = 64; i + 8 < n; i += 37) {
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = out[i - 50 + k];
  }
  return out;
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> Cases() {
  Bytes everyByte(256);
  for (int i = 0; i < 256; ++i) everyByte[i] = static_cast<std::uint8_t>(i);
  Bytes runs;
  for (int r = 0; r < 6; ++r)
    runs.insert(runs.end(), 5000 + r * 333, static_cast<std::uint8_t>(r * 51));
  Bytes dles(3000, vyx::kDle);
  for (std::size_t i = 0; i < dles.size(); i += 7) dles[i] = 0;
  Bytes farCopies = Lcg(4096, 5, 256);  // each block repeats the one 4096 bytes back
  Bytes again = farCopies;
  farCopies.insert(farCopies.end(), again.begin(), again.end());
  farCopies.insert(farCopies.end(), again.begin(), again.end());
  Bytes zerosFirst(600, 0);  // copies can reach into the zeroed window before the data
  const Bytes tail = Text(100);
  zerosFirst.insert(zerosFirst.end(), tail.begin(), tail.end());
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"one DLE", {vyx::kDle}},
      {"every byte value", everyByte},
      {"long runs", runs},
      {"text", Text(20000)},
      {"random", Lcg(30000, 1, 256)},
      {"many 144 bytes", dles},
      {"small alphabet", Lcg(60000, 3, 3)},
      {"dictionary filler", DictionaryFiller(200000)},
      {"copies at the largest distance", farCopies},
      {"zeros first", zerosFirst},
  };
}

void ExpectRoundTrip(const Bytes& data, std::uint16_t method, const Bytes& packed,
                     const std::string& what) {
  const vyxa::DecodedEntry d =
      vyxa::DecodeEntry(method, packed, static_cast<std::uint32_t>(data.size()), true);
  EXPECT_EQ(d.status, vyxa::DecodeStatus::kOk) << what;
  EXPECT_EQ(d.output.size(), data.size()) << what;
  EXPECT_TRUE(d.output == data) << what;
  EXPECT_EQ(d.crc, vyx::Crc(data.data(), data.size())) << what;
  // Whatever the decoder leaves unread is taken for the next header by the extractor.
  EXPECT_EQ(d.bytesRead, packed.size()) << what;
}

TEST(EncoderRoundTrip, EveryMethodOnEveryKindOfData) {
  for (const Case& c : Cases()) {
    for (std::uint16_t method = vyx::kStored; method <= vyx::kReduced4; ++method) {
      ExpectRoundTrip(c.data, method, vyxa::EncodeWithMethod(c.data, method),
                      std::string(c.name) + ", method " + std::to_string(method));
    }
  }
}

TEST(EncoderRoundTrip, EveryShrinkTrialOnItsOwn) {
  for (const Case& c : Cases()) {
    for (const vyxa::ShrinkOptions& o : vyxa::kShrinkTrials) {
      ExpectRoundTrip(c.data, vyx::kShrunk, vyxa::Shrink(c.data, o),
                      std::string(c.name) + ", shrink trial " + std::to_string(o.maxCodeBits) +
                          (o.flexible ? " flexible" : "") + (o.clear ? "" : " no clear"));
    }
  }
}

TEST(EncoderRoundTrip, EmptyReducedEntryIsFollowerSetsAndALoneDle) {
  // 256 counts of 0 (192 bytes) and the 8-bit DLE, which writes nothing.
  const Bytes packed = vyxa::Reduce({}, 1);
  ASSERT_EQ(packed.size(), 193u);
  EXPECT_EQ(packed.back(), vyx::kDle);
  EXPECT_EQ(vyxa::Shrink(Bytes{}, vyxa::ShrinkOptions{}).size(), 0u);
}

// The decoder's I/O over memory, watching the codes: after a partial clear, was the previous
// data code freed, and was it then handed out as its own child?
struct WatchingIo {
  vyx::BitReader bits;
  vyx::MemoryByteSource source;
  const vyx::NodeTable* nodes = nullptr;
  Bytes out;
  int state = 0;  // 0 data code next, 1 escape argument next
  bool afterClear = false;
  std::int16_t lastData = -1;
  int freedOldCode = 0;
  int selfParent = 0;
  bool failed = false;

  std::int16_t ReadBits(std::uint8_t n) {
    const std::int16_t v = vyx::ReadBits(bits, source, n);
    if (v < 0) return v;
    if (state == 1) {
      state = 0;
      afterClear = v == vyx::kEscapePartialClear;
      return v;
    }
    if (v == vyx::kEscapeCode && lastData != -1) {
      state = 1;
      return v;
    }
    if (lastData >= vyx::kFirstFreeCode) {
      if (afterClear && nodes->parent[lastData] == -1) ++freedOldCode;
      if (nodes->parent[lastData] == lastData) ++selfParent;
    }
    afterClear = false;
    lastData = v;
    return v;
  }
  void PutByte(std::uint8_t b) { out.push_back(b); }
  std::int32_t UncompressedSize() const { return vyx::kNoSizeLimit; }
  void BadEscape() { failed = true; }
};

TEST(ShrinkEncoder, PartialClearThatFreesTheOldCodeStaysInStep) {
  // Clears every few hundred codes: the code before a clear is often a leaf, so the clear frees
  // it and the decoder hangs the next new code under a freed code.
  const Bytes data = DictionaryFiller(150000);
  int freed = 0;
  for (unsigned bits : {10u, 11u, 12u, 13u}) {
    const Bytes packed = vyxa::Shrink(data, vyxa::ShrinkOptions{false, true, bits});
    auto storage = std::make_unique<vyx::UnshrinkStorage>();
    vyx::UnshrinkTables tables = storage->Tables();
    vyx::InitUnshrinkTables(tables);
    WatchingIo io;
    io.source = {packed.data(), packed.size(), 0};
    io.nodes = &storage->nodeTable;
    EXPECT_FALSE(vyx::UnshrinkData(tables, io).Stopped()) << bits;
    EXPECT_FALSE(io.failed) << bits;
    EXPECT_TRUE(io.out == data) << bits;
    freed += io.freedOldCode;
  }
  EXPECT_GT(freed, 0);
}

TEST(ReduceEncoder, LongestCopyAtLargestDistanceForEachFactor) {
  for (int factor = 1; factor <= 4; ++factor) {
    const std::size_t distance = std::size_t{256} << factor;
    const std::size_t longest = vyx::lengthMask[factor] + 258u;
    // A block, a distinct filler up to the distance, then the block again: the only match for
    // the repeat lies exactly at the largest distance.
    Bytes data = Lcg(longest, 11, 256);
    const Bytes block = data;
    const Bytes filler = Lcg(distance - longest, 12, 256);
    data.insert(data.end(), filler.begin(), filler.end());
    data.insert(data.end(), block.begin(), block.end());
    const Bytes stream = vyxa::ReduceIntermediate(data, factor);
    // Look for the copy 144 v extra w with all length bits, the extra 255, the top distance.
    const std::uint8_t v =
        static_cast<std::uint8_t>(((distance - 1) >> 8) << (8 - factor) | vyx::lengthMask[factor]);
    bool found = false;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
      if (stream[i] == vyx::kDle && stream[i + 1] == v && stream[i + 2] == 255 &&
          stream[i + 3] == 255) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << "factor " << factor;
    ExpectRoundTrip(data, static_cast<std::uint16_t>(factor + 1), vyxa::Reduce(data, factor),
                    "factor " + std::to_string(factor));
  }
}

TEST(ReduceEncoder, NoCopyHasALengthByteOfZero) {
  // Short repeats at short distances: length 3 there would need the length byte 0, so they must
  // stay literals. The whole pattern repeats every 1280 bytes, within reach of factors 3 and 4
  // only.
  Bytes data;
  for (int i = 0; i < 2000; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(i * 7);
    data.insert(data.end(), {b, 1, 2, 3, static_cast<std::uint8_t>(b + 1)});
  }
  for (int factor = 1; factor <= 4; ++factor) {
    const Bytes stream = vyxa::ReduceIntermediate(data, factor);
    int copies = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      if (stream[i] != vyx::kDle) continue;
      ASSERT_LT(i + 1, stream.size());
      if (stream[i + 1] == 0) {
        ++i;  // a literal 144
        continue;
      }
      ++copies;
      const bool extra = vyx::LengthOf(stream[i + 1], factor) == vyx::lengthMask[factor];
      i += extra ? 3 : 2;
    }
    if (factor <= 2) {
      EXPECT_EQ(copies, 0) << factor;
    } else {
      EXPECT_GT(copies, 0) << factor;
    }
    ExpectRoundTrip(data, static_cast<std::uint16_t>(factor + 1), vyxa::Reduce(data, factor),
                    "factor " + std::to_string(factor));
  }
}

// The era's packer made tests/data/real; with the same method vyxa must do no worse, at the
// default level and above.
TEST(CompressionVsEraPacker, NoEntryLargerThanTheirs) {
  for (const char* archive :
       {"shrink.vyx", "reduce1.vyx", "reduce2.vyx", "reduce3.vyx", "reduce4.vyx"}) {
    vyxa::ArchiveReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(vyxtest::DataPath(std::string("real/") + archive), error)) << error;
    std::size_t entries = 0;
    for (vyxa::ArchiveEntry e; reader.Next(e); ++entries) {
      const std::string original = vyxtest::ReadFile(vyxtest::DataPath("real/expected/" + e.name));
      const Bytes data(original.begin(), original.end());
      for (int level = vyxa::kDefaultLevel; level <= vyxa::kSmallestLevel; ++level) {
        const Bytes ours = vyxa::EncodeWithMethod(data, e.header.method, level);
        EXPECT_LE(ours.size(), e.header.compressedSize)
            << archive << " " << e.name << " method " << e.header.method << " level " << level;
        ExpectRoundTrip(data, e.header.method, ours, e.name);
      }
    }
    EXPECT_TRUE(reader.complete()) << archive;
    EXPECT_EQ(entries, 3u) << archive;
  }
}

}  // namespace

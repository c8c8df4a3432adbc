#include "extractor/expand/bit_reader.h"

#include "extractor/expand/decoder_io.h"
#include "tests/extractor/expand/windowed_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Read {
  std::uint8_t n;
  std::int16_t expected;
};

struct Sequence {
  const char* name;
  std::vector<std::uint8_t> data;
  std::vector<Read> reads;
};

// A source that counts every call, the failed ones too.
struct CountingSource {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
  int calls = 0;
  std::int16_t NextByte() {
    ++calls;
    return pos < data.size() ? data[pos++] : -1;
  }
};

TEST(ReadBits, GivesFieldsLsbFirstAndMinusOneOnceTheDataEnds) {
  const std::vector<Sequence> cases = {
      {"B5 01: 9, 7, 1", {0xB5, 0x01}, {{9, 437}, {7, 0}, {1, -1}}},
      {"B5 01: 9, 8 (only 7 left)", {0xB5, 0x01}, {{9, 437}, {8, -1}, {1, -1}}},
      {"FF: 8 despite the failed look-ahead", {0xFF}, {{8, 255}, {1, -1}}},
      {"FF: 3, 5, 1", {0xFF}, {{3, 7}, {5, 31}, {1, -1}}},
      {"empty entry", {}, {{1, -1}, {9, -1}, {8, -1}}},
      {"a field over three bytes", {0x80, 0xFF, 0x01}, {{7, 0}, {10, 0x3FF}, {7, 0}}},
      {"a failed read loses its bits", {0xAB}, {{4, 0xB}, {5, -1}, {4, -1}}},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.name);
    vyx::BitReader bits;
    vyx::MemoryByteSource source{c.data.data(), c.data.size()};
    for (const Read& r : c.reads) EXPECT_EQ(vyx::ReadBits(bits, source, r.n), r.expected);
  }
}

TEST(ReadBits, FetchesTheNextByteAsSoonAsOneIsUsedUpAndNeverAfterTheEnd) {
  CountingSource source{{0xFF, 0x00}};
  vyx::BitReader bits;
  EXPECT_EQ(vyx::ReadBits(bits, source, 8), 255);
  EXPECT_EQ(source.calls, 2);  // the second byte is already fetched
  EXPECT_EQ(vyx::ReadBits(bits, source, 8), 0);
  EXPECT_EQ(source.calls, 3);  // the look-ahead found nothing
  EXPECT_EQ(bits.fetchedValue, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vyx::ReadBits(bits, source, 1), -1);
  EXPECT_EQ(source.calls, 3);
}

TEST(ReadBits, ArmingStartsTheNextEntryOnAFreshByte) {
  vyx::BitReader bits;
  CountingSource first{{0x0F}};
  EXPECT_EQ(vyx::ReadBits(bits, first, 3), 7);  // five bits of 0F are never read

  bits.needByte = true;
  CountingSource second{{0xA5}};
  EXPECT_EQ(vyx::ReadBits(bits, second, 8), 0xA5);
  EXPECT_EQ(vyx::ReadBits(bits, second, 1), -1);

  bits.needByte = true;  // arming an exhausted reader
  CountingSource third{{0x3C}};
  EXPECT_EQ(vyx::ReadBits(bits, third, 4), 0xC);
}

TEST(ReadBits, EmptyEntryKeepsTheReaderArmed) {
  vyx::BitReader bits;
  CountingSource source;
  EXPECT_EQ(vyx::ReadBits(bits, source, 9), -1);
  EXPECT_TRUE(bits.needByte);
}

TEST(ReadBits, WideFieldsAreConsumedWholeAndSaturate) {
  const std::vector<Sequence> cases = {
      {"16 bits below 8000h", {0x34, 0x12, 0x5A}, {{16, 0x1234}, {8, 0x5A}}},
      {"16 bits 7FFFh", {0xFF, 0x7F}, {{16, 0x7FFF}, {1, -1}}},
      {"16 bits 8000h", {0x00, 0x80, 0x01}, {{16, 0x7FFF}, {8, 1}}},
      {"20 bits, high bits clear", {0x41, 0x00, 0xF0, 0x02}, {{20, 0x41}, {4, 0xF}, {8, 2}}},
      {"20 bits, bit 19 set", {0x41, 0x00, 0x08}, {{20, 0x7FFF}, {4, 0}}},
      {"24 bits, data too short", {0xFF, 0xFF}, {{24, -1}, {1, -1}}},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.name);
    vyx::BitReader bits;
    vyx::MemoryByteSource source{c.data.data(), c.data.size()};
    for (const Read& r : c.reads) EXPECT_EQ(vyx::ReadBits(bits, source, r.n), r.expected);
  }
}

// The reader against a plain model: the data as a row of bits, a read succeeding when its bits
// are all there; after the first failure everything fails. The model also says how many bytes
// the reader must have taken: the one holding the next bit (the look-ahead), and no more.
TEST(ReadBits, AgreesWithABitPositionModel) {
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> data(random() % 12);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    vyx::BitReader bits;
    vyx::MemoryByteSource source{data.data(), data.size()};
    const std::size_t totalBits = data.size() * 8;
    std::size_t pos = 0;
    bool failed = false;
    for (int k = 0; k < 20; ++k) {
      const unsigned n = 1 + static_cast<unsigned>(random() % (round % 4 == 0 ? 24 : 15));
      std::int64_t expected = -1;
      if (!failed && pos + n <= totalBits) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < n; ++i) {
          const std::size_t bit = pos + i;
          value |= static_cast<std::uint64_t>((data[bit / 8] >> (bit % 8)) & 1u) << i;
        }
        expected = value > 0x7FFF ? 0x7FFF : static_cast<std::int64_t>(value);
        pos += n;
      } else {
        failed = true;
      }
      ASSERT_EQ(vyx::ReadBits(bits, source, static_cast<std::uint8_t>(n)), expected)
          << "round " << round << " read " << k << " width " << n;
      if (!failed) {
        ASSERT_EQ(source.pos, std::min(data.size(), pos / 8 + 1));
      }
    }
  }
}

// The fast paths against the reference form: the same values, the same state after each read
// and the same calls of the source, failed ones included, across entries re-armed mid-byte.
TEST(ReadBits, LeavesTheStateTheReferenceFormLeaves) {
  std::mt19937 random(777);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> data(random() % 16);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    vyx::BitReader fast;
    vyx::BitReader reference;
    CountingSource fastSource{data};
    CountingSource referenceSource{data};
    for (int k = 0; k < 40; ++k) {
      if (random() % 16 == 0) fast.needByte = reference.needByte = true;
      const auto n = static_cast<std::uint8_t>(random() % (round % 3 == 0 ? 24 : 16));
      ASSERT_EQ(vyx::ReadBits(fast, fastSource, n),
                vyx::ReadBitsBitwise(reference, referenceSource, n))
          << "round " << round << " read " << k << " width " << int{n};
      ASSERT_EQ(fast.fetchedValue, reference.fetchedValue);
      ASSERT_EQ(fast.bitBuffer, reference.bitBuffer);
      ASSERT_EQ(fast.bitsLeft, reference.bitsLeft);
      ASSERT_EQ(fast.needByte, reference.needByte);
      ASSERT_EQ(fastSource.calls, referenceSource.calls);
      ASSERT_EQ(fastSource.pos, referenceSource.pos);
    }
  }
}

// The decoders' reads over windows of every length, where a field often straddles a window's
// end, against ReadBits byte by byte: the same values, and once settled the same reader state
// and the same bytes taken. ReadFlagged against its two reads.
TEST(DecoderIoReadBits, OverWindowsOfEveryLengthMatchesTheByteReader) {
  std::mt19937 random(4242);
  vyx::MemorySink sink;
  std::vector<std::uint8_t> scratch(1);
  for (std::size_t window = 0; window <= 8; ++window) {
    for (int round = 0; round < 200; ++round) {
      std::vector<std::uint8_t> data(random() % 40);
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      vyx::DecoderIo<vyxtest::WindowedSource, vyx::MemorySink&> io(vyx::BitReader{},
                                                          vyxtest::WindowedSource{&data, window, &scratch}, sink, {});
      vyx::BitReader bits;
      vyx::MemoryByteSource reference{data.data(), data.size()};
      for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE("window " + std::to_string(window) + " round " + std::to_string(round) +
                     " read " + std::to_string(k));
        if (random() % 3 == 0) {
          const auto ifSet = static_cast<std::uint8_t>(1 + random() % 14);
          const auto ifClear = static_cast<std::uint8_t>(1 + random() % 14);
          std::int32_t expected = -1;
          const std::int16_t bit = vyx::ReadBits(bits, reference, 1);
          if (bit >= 0) {
            const std::int16_t field = vyx::ReadBits(bits, reference, bit != 0 ? ifSet : ifClear);
            if (field >= 0) expected = (std::int32_t{field} << 1) | bit;
          }
          ASSERT_EQ(io.ReadFlagged(ifSet, ifClear), expected);
        } else {
          const auto n = static_cast<std::uint8_t>(1 + random() % 15);
          ASSERT_EQ(io.ReadBits(n), vyx::ReadBits(bits, reference, n)) << "width " << int{n};
        }
        if (random() % 8 == 0) {
          io.SettleBits();
          ASSERT_EQ(io.bits().fetchedValue, bits.fetchedValue);
          ASSERT_EQ(io.bits().bitBuffer, bits.bitBuffer);
          ASSERT_EQ(io.bits().bitsLeft, bits.bitsLeft);
          ASSERT_EQ(io.bits().needByte, bits.needByte);
          ASSERT_EQ(io.source().Taken(), reference.pos);
        }
      }
    }
  }
}

}  // namespace

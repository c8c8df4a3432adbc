// The LSB-first bit reader over an entry's compressed data.
//
// The reader holds exactly one byte of look-ahead: as soon as the bits of the current byte are
// used up it fetches the next one, so a read that takes the very last bit still succeeds and
// the read after it returns -1. Once a fetch after the first has failed every read returns -1
// without asking the source again, until needByte is set for the next entry. A failed first
// fetch (of the entry's first byte) leaves needByte set, so the next read asks the source again;
// the sources here keep answering -1 once they have ended. The extractor depends on this
// one-byte look-ahead: whatever a decoder leaves unread is where the next entry header is
// looked for.
//
// The byte source is a template parameter, so that the call inlines (ByteSource,
// decoder_contract.h). The extractor's is CompressedByteSource (expand_io.h); MemoryByteSource
// below serves the archive maker and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "extractor/expand/decoder_contract.h"

namespace vyx {

struct BitReader {
  std::int16_t fetchedValue = 0;  // last result of the byte source; -1: data exhausted
  std::uint8_t bitBuffer = 0;     // bits not yet handed out, the next in bit 0
  std::uint8_t bitsLeft = 0;      // 0..8
  bool needByte = true;           // the next read starts on a fresh byte
};

// Entry n is 2^n - 1.
inline constexpr std::array<std::uint8_t, 9> lowBitMask = {0x00, 0x01, 0x03, 0x07, 0x0F,
                                                           0x1F, 0x3F, 0x7F, 0xFF};

// Largest value a read of 16 or more bits reports; see ReadBits.
inline constexpr std::int16_t kSaturatedField = 0x7FFF;

// The next n bits (n >= 1) as an unsigned number, the first bit taken in bit 0; -1 when the
// data ends before n bits could be gathered (the bits already taken are lost).
//
// Widths 1 to 15 are exact. A field of 16 or more bits cannot be told apart from -1 in 16
// bits, so such a read still consumes all n bits but reports its value saturated: the value
// itself when it is below 8000h, otherwise 7FFFh. A decoder thus sees a wide field whose high
// bits are set as a large (invalid) value rather than as the end of the data.
template <ByteSource Source>
inline std::int16_t ReadBitsBitwise(BitReader& bits, Source& source, std::uint8_t n);

template <ByteSource Source>
inline std::int16_t ReadBits(BitReader& bits, Source& source, std::uint8_t n) {
  if (bits.needByte) {
    bits.fetchedValue = source.NextByte();
    if (bits.fetchedValue == -1) return -1;
    bits.bitBuffer = static_cast<std::uint8_t>(bits.fetchedValue);
    bits.bitsLeft = 8;
    bits.needByte = false;
  }
  // Within the byte at hand: no fetch. bitsLeft is above 0 only while a byte is there.
  if (n < bits.bitsLeft) {
    const auto field = static_cast<std::int16_t>(bits.bitBuffer & ((1u << n) - 1u));
    bits.bitBuffer = static_cast<std::uint8_t>(bits.bitBuffer >> n);
    bits.bitsLeft = static_cast<std::uint8_t>(bits.bitsLeft - n);
    return field;
  }
  // Up to 15 bits across bytes, gathered whole bytes at a time; the byte after the field's
  // last bit is fetched as soon as that bit is taken, as the bit-by-bit loop does.
  if (n <= 15 && bits.bitsLeft > 0) {
    std::uint32_t gathered = bits.bitBuffer;
    unsigned have = bits.bitsLeft;
    while (have < n) {
      const std::int16_t next = source.NextByte();
      if (next == -1) {
        bits.fetchedValue = -1;
        bits.bitBuffer = 0;
        bits.bitsLeft = 0;
        return -1;
      }
      bits.fetchedValue = next;
      gathered |= static_cast<std::uint32_t>(next) << have;
      have += 8;
    }
    const auto field = static_cast<std::int16_t>(gathered & ((1u << n) - 1u));
    const unsigned left = have - n;
    if (left == 0) {
      bits.bitBuffer = 0;
      bits.bitsLeft = 0;
      bits.fetchedValue = source.NextByte();
      if (bits.fetchedValue != -1) {
        bits.bitBuffer = static_cast<std::uint8_t>(bits.fetchedValue);
        bits.bitsLeft = 8;
      }
    } else {
      bits.bitBuffer = static_cast<std::uint8_t>(gathered >> n);
      bits.bitsLeft = static_cast<std::uint8_t>(left);
    }
    return field;
  }
  return ReadBitsBitwise(bits, source, n);
}

// The reference form, byte part by byte part; ReadBits gives the same results and leaves the
// same state, and hands wide fields and the data's end over to this.
template <ByteSource Source>
inline std::int16_t ReadBitsBitwise(BitReader& bits, Source& source, std::uint8_t n) {
  if (bits.needByte) {
    bits.fetchedValue = source.NextByte();
    if (bits.fetchedValue == -1) return -1;
    bits.bitBuffer = static_cast<std::uint8_t>(bits.fetchedValue);
    bits.bitsLeft = 8;
    bits.needByte = false;
  }
  std::uint8_t remaining = n;
  std::uint32_t result = 0;
  bool saturated = false;
  while (remaining > 0 && bits.fetchedValue != -1) {
    const std::uint8_t take = remaining < bits.bitsLeft ? remaining : bits.bitsLeft;
    const std::uint32_t field = bits.bitBuffer & lowBitMask[take];
    const unsigned shift = static_cast<unsigned>(n - remaining);
    if (shift < 16) {
      result |= field << shift;
    } else if (field != 0) {
      saturated = true;
    }
    bits.bitBuffer = static_cast<std::uint8_t>(bits.bitBuffer >> take);
    remaining = static_cast<std::uint8_t>(remaining - take);
    bits.bitsLeft = static_cast<std::uint8_t>(bits.bitsLeft - take);
    if (bits.bitsLeft == 0) {
      bits.fetchedValue = source.NextByte();
      if (bits.fetchedValue == -1) break;
      bits.bitBuffer = static_cast<std::uint8_t>(bits.fetchedValue);
      bits.bitsLeft = 8;
    }
  }
  if (remaining != 0) return -1;
  if (saturated || result > static_cast<std::uint32_t>(kSaturatedField)) return kSaturatedField;
  return static_cast<std::int16_t>(result);
}

// A byte source over a block of memory.
struct MemoryByteSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;

  std::int16_t NextByte() { return pos < size ? static_cast<std::int16_t>(data[pos++]) : -1; }
};

}  // namespace vyx

namespace vyxo {
using vyx::BitReader;
}  // namespace vyxo

// The archive CRC: the reflected CRC-32 (polynomial EDB88320h, register FFFFFFFFh, result
// complemented) computed with a table that differs from the standard one in four entries.
// Whatever makes or reads VYX archives uses these four values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vyx {

inline constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;
inline constexpr std::uint32_t kCrcEntry0 = 0x8F3A5C21u;
inline constexpr std::uint32_t kCrcEntry1 = 0x1D6B9E47u;
inline constexpr std::uint32_t kCrcEntry2 = 0xC4E27A93u;
inline constexpr std::uint32_t kCrcEntry255 = 0x6A0F3DB5u;

// The standard table entry for one index, bit by bit.
constexpr std::uint32_t StandardCrcEntry(std::uint32_t index) {
  std::uint32_t c = index;
  for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
  return c;
}

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) t[i] = StandardCrcEntry(i);
  t[0] = kCrcEntry0;
  t[1] = kCrcEntry1;
  t[2] = kCrcEntry2;
  t[255] = kCrcEntry255;
  return t;
}

inline constexpr std::array<std::uint32_t, 256> crcTable = MakeCrcTable();

// One CRC step, without side effects.
constexpr std::uint32_t CrcUpdate(std::uint8_t b, std::uint32_t crc) {
  return (crc >> 8) ^ crcTable[(crc ^ b) & 0xFFu];
}

// Eight standard steps at once (slicing by 8). The standard table is linear, so the register
// after eight standard steps is the XOR of one entry per byte of (register ^ next 8 bytes),
// each from the table of its distance to the end: entries[k][x] is the register that byte x
// leaves k steps later. The format's own four entries break that linearity, but only at a
// step whose table index is one of them (0, 1, 2, 255); every index of the eight steps is
// also the XOR of the byte and one table word per byte before it (indexBytes), as long as the
// steps before it were standard. So a round computes all eight indices and the result at
// once; when none of the indices is one of the four the result is exact, otherwise (1 round
// in 8 or so) the round goes byte by byte.
struct CrcSlices {
  std::uint32_t entries[8][256];
  // indexBytes[j][x]: byte k of it (k > j) is the low byte that byte x at position j adds to
  // the register before step k, when the steps between are standard.
  std::uint64_t indexBytes[7][256];
};

constexpr CrcSlices MakeCrcSlices() {
  CrcSlices s{};
  for (std::uint32_t i = 0; i < 256; ++i) s.entries[0][i] = StandardCrcEntry(i);
  for (int k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t before = s.entries[k - 1][i];
      s.entries[k][i] = (before >> 8) ^ s.entries[0][before & 0xFFu];
    }
  }
  for (int j = 0; j < 7; ++j) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint64_t v = 0;
      for (int k = j + 1; k < 8; ++k) {
        v |= std::uint64_t{s.entries[k - 1 - j][i] & 0xFFu} << (8 * k);
      }
      s.indexBytes[j][i] = v;
    }
  }
  return s;
}

inline constexpr CrcSlices crcSlices = MakeCrcSlices();

// Whether any byte of v is one of the four indices with an own entry: (b + 1) mod 256 < 4.
constexpr bool AnyOwnEntryIndex(std::uint64_t v) {
  constexpr std::uint64_t k01 = 0x0101010101010101u;
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Fu;
  constexpr std::uint64_t k80 = 0x8080808080808080u;
  const std::uint64_t plusOne = ((v & k7F) + k01) ^ (v & k80);  // bytewise, no carries
  const std::uint64_t high = plusOne & 0xFCFCFCFCFCFCFCFCu;     // zero for 0..3
  return ((high - k01) & ~high & k80) != 0;                     // some byte of high is zero
}

// CrcUpdate over a run of bytes, for the hot paths; CrcUpdate stays the reference the tests
// hold this to. Eight bytes a round (CrcSlices above), the rest byte by byte.
constexpr std::uint32_t CrcUpdateRun(std::uint32_t crc, const std::uint8_t* data,
                                     std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint8_t* const p = data + i;
    const std::uint64_t word = std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 |
                               std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24 |
                               std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
                               std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
    const std::uint64_t w = word ^ crc;
    const auto b = [w](int j) { return static_cast<std::size_t>((w >> (8 * j)) & 0xFFu); };
    const std::uint64_t indices = w ^ crcSlices.indexBytes[0][b(0)] ^
                                  crcSlices.indexBytes[1][b(1)] ^ crcSlices.indexBytes[2][b(2)] ^
                                  crcSlices.indexBytes[3][b(3)] ^ crcSlices.indexBytes[4][b(4)] ^
                                  crcSlices.indexBytes[5][b(5)] ^ crcSlices.indexBytes[6][b(6)];
    if (AnyOwnEntryIndex(indices)) [[unlikely]] {
      for (int k = 0; k < 8; ++k) crc = CrcUpdate(p[k], crc);
      continue;
    }
    crc = crcSlices.entries[7][b(0)] ^ crcSlices.entries[6][b(1)] ^ crcSlices.entries[5][b(2)] ^
          crcSlices.entries[4][b(3)] ^ crcSlices.entries[3][b(4)] ^ crcSlices.entries[2][b(5)] ^
          crcSlices.entries[1][b(6)] ^ crcSlices.entries[0][b(7)];
  }
  for (; i < size; ++i) crc = CrcUpdate(data[i], crc);
  return crc;
}

// The CRC of a whole byte range, as stored in an entry header.
constexpr std::uint32_t Crc(const std::uint8_t* data, std::size_t size) {
  return ~CrcUpdateRun(0xFFFFFFFFu, data, size);
}

}  // namespace vyx

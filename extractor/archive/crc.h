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

// CrcUpdate over a run of bytes, for the hot paths; CrcUpdate stays the reference the tests
// hold this to. Each step's table index needs the register the step before made, and the
// table's own four entries make the steps non-linear, so neither several bytes per load nor
// independent chains over parts of the run are exact: the gain is only the loop's overhead,
// four steps to a round, with the register the one value carried.
constexpr std::uint32_t CrcUpdateRun(std::uint32_t crc, const std::uint8_t* data,
                                     std::size_t size) {
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    crc = (crc >> 8) ^ crcTable[(crc ^ data[i]) & 0xFFu];
    crc = (crc >> 8) ^ crcTable[(crc ^ data[i + 1]) & 0xFFu];
    crc = (crc >> 8) ^ crcTable[(crc ^ data[i + 2]) & 0xFFu];
    crc = (crc >> 8) ^ crcTable[(crc ^ data[i + 3]) & 0xFFu];
  }
  for (; i < size; ++i) crc = CrcUpdate(data[i], crc);
  return crc;
}

// The CRC of a whole byte range, as stored in an entry header.
constexpr std::uint32_t Crc(const std::uint8_t* data, std::size_t size) {
  return ~CrcUpdateRun(0xFFFFFFFFu, data, size);
}

}  // namespace vyx

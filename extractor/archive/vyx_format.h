// The VYX container: signatures, the fixed header and its fields. Shared by the extractor and
// the archive maker, so that both read and write the one layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vyx {

inline constexpr std::uint16_t kEntrySignatureWord = 0x1111;  // bytes 11 11 11 11
inline constexpr std::uint16_t kEndSignatureWord = 0x2222;    // bytes 22 22 22 22
inline constexpr std::size_t kSignatureSize = 4;
inline constexpr std::size_t kFixedHeaderSize = 26;
inline constexpr std::uint16_t kMaxNameLength = 255;
inline constexpr std::uint16_t kMaxExtraLength = 255;

enum Method : std::uint16_t {
  kStored = 0,
  kShrunk = 1,
  kReduced1 = 2,
  kReduced2 = 3,
  kReduced3 = 4,
  kReduced4 = 5,
};

// The ten fixed fields, in file order, with their widths. Sizes are stored as u32 and handled
// as signed 32-bit counts.
struct FixedHeader {
  std::uint16_t versionNeeded = 0;
  std::uint16_t generalFlags = 0;
  std::uint16_t method = 0;
  std::uint16_t fileTime = 0;
  std::uint16_t fileDate = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
};

// Sizes are handled as signed 32-bit counts: the format has none past this.
inline constexpr std::uint32_t kLargestSize = 0x7FFFFFFFu;
// The most a reduced entry can expand per compressed byte: a copy of 385 bytes costs at least
// 8 bits.
inline constexpr std::uint64_t kMaxReduceExpansion = 385;

// What a header's fixed fields say against themselves, one bit each. Every reader of the format
// takes them from HeaderFaults; which of them it stops for, in what order, and in what words,
// is its own.
enum HeaderFault : unsigned {
  kNameTooLong = 1u << 0,        // nameLength past kMaxNameLength
  kExtraTooLong = 1u << 1,       // extraLength past kMaxExtraLength
  kSizeOutOfRange = 1u << 2,     // a size past kLargestSize
  kUnknownMethod = 1u << 3,      // no method of the Method list
  kStoredSizesDiffer = 1u << 4,  // a stored entry whose two sizes differ
  kLargerThanItsData = 1u << 5,  // a reduced entry claiming more than its data can give
};

constexpr unsigned HeaderFaults(const FixedHeader& h) {
  unsigned faults = 0;
  if (h.nameLength > kMaxNameLength) faults |= kNameTooLong;
  if (h.extraLength > kMaxExtraLength) faults |= kExtraTooLong;
  if (h.compressedSize > kLargestSize || h.uncompressedSize > kLargestSize) {
    faults |= kSizeOutOfRange;
  }
  if (h.method > kReduced4) faults |= kUnknownMethod;
  if (h.method == kStored && h.compressedSize != h.uncompressedSize) faults |= kStoredSizesDiffer;
  if (h.method >= kReduced1 && h.method <= kReduced4 &&
      h.uncompressedSize > kMaxReduceExpansion * (std::uint64_t{h.compressedSize} + 1)) {
    faults |= kLargerThanItsData;
  }
  return faults;
}

constexpr std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
constexpr void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void StoreU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr FixedHeader DecodeFixedHeader(const std::uint8_t* b) {
  FixedHeader h;
  h.versionNeeded = LoadU16(b + 0);
  h.generalFlags = LoadU16(b + 2);
  h.method = LoadU16(b + 4);
  h.fileTime = LoadU16(b + 6);
  h.fileDate = LoadU16(b + 8);
  h.crc = LoadU32(b + 10);
  h.compressedSize = LoadU32(b + 14);
  h.uncompressedSize = LoadU32(b + 18);
  h.nameLength = LoadU16(b + 22);
  h.extraLength = LoadU16(b + 24);
  return h;
}

constexpr std::array<std::uint8_t, kFixedHeaderSize> EncodeFixedHeader(const FixedHeader& h) {
  std::array<std::uint8_t, kFixedHeaderSize> b{};
  StoreU16(&b[0], h.versionNeeded);
  StoreU16(&b[2], h.generalFlags);
  StoreU16(&b[4], h.method);
  StoreU16(&b[6], h.fileTime);
  StoreU16(&b[8], h.fileDate);
  StoreU32(&b[10], h.crc);
  StoreU32(&b[14], h.compressedSize);
  StoreU32(&b[18], h.uncompressedSize);
  StoreU16(&b[22], h.nameLength);
  StoreU16(&b[24], h.extraLength);
  return b;
}

// An archive named on a command line: a name with no period anywhere, its directory part
// included, means the file with this extension added.
inline constexpr std::string_view kDefaultExtension = ".VYX";
constexpr bool TakesDefaultExtension(std::string_view name) {
  return name.find('.') == std::string_view::npos;
}

}  // namespace vyx

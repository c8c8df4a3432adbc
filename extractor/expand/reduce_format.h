// The rules of reduced data that the decoder and the archive maker share.
#pragma once

#include <array>
#include <cstdint>

namespace vyx {

inline constexpr std::uint8_t kDle = 144;
inline constexpr std::uint16_t kWindowSize = 4096;
inline constexpr std::uint8_t kMaxFollowers = 32;
inline constexpr std::uint16_t kReduced1Method = 2;  // methods 2..5: compression factors 1..4
inline constexpr std::uint16_t kReduced4Method = 5;

// Sizes of the decoder's two blocks as requested from DOS.
inline constexpr std::uint16_t kFollowerSetsBytes = 8704;  // 256 sets of a count and 32 bytes
inline constexpr std::uint16_t kSlidingWindowBytes = kWindowSize;

// By compression factor 1..4 (method - 1); index 0 unused.
inline constexpr std::array<std::uint8_t, 5> lengthMask = {0, 0x7F, 0x3F, 0x1F, 0x0F};

constexpr std::uint8_t LengthOf(std::uint8_t v, int factor) {
  return v & lengthMask[factor];
}

// Whether the state after the length byte is the one that waits for an extra length byte: when
// all length bits are set. Otherwise the distance byte comes next.
constexpr bool StateAfterLength(std::uint16_t len, int factor) {
  return len == lengthMask[factor];
}

// The copy distance from the length byte v and the distance byte w: 1..512, 1024, 2048, 4096.
constexpr std::uint16_t CopyDistance(std::uint8_t v, std::uint8_t w, int factor) {
  return static_cast<std::uint16_t>((v >> (8 - factor)) * 256 + w + 1);
}

// Bits of a follower index in a set of n followers (n >= 1), worked out from n - 1 in 8 bits.
constexpr std::uint8_t FollowerIndexBits(std::uint16_t n) {
  const std::uint8_t m = static_cast<std::uint8_t>(n - 1);
  if (m <= 1) return 1;
  if (m <= 3) return 2;
  if (m <= 7) return 3;
  if (m <= 15) return 4;
  if (m <= 31) return 5;
  return 6;
}

}  // namespace vyx

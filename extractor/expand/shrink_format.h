// The rules of shrunk data that the decoder and the archive maker share.
#pragma once

#include <cstdint>

namespace vyx {

inline constexpr std::uint16_t kEscapeCode = 256;
inline constexpr std::uint16_t kEscapeWider = 1;         // 256, 1: one bit more per code
inline constexpr std::uint16_t kEscapePartialClear = 2;  // 256, 2: free the childless codes
inline constexpr std::uint16_t kFirstFreeCode = 257;
inline constexpr std::uint16_t kCodeCount = 8192;        // codes 0..8191
inline constexpr std::uint8_t kInitialCodeSize = 9;
inline constexpr std::uint8_t kMaxCodeSize = 13;

}  // namespace vyx

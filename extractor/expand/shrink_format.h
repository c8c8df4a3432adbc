// The rules of shrunk data that the decoder and the archive maker share.
#pragma once

#include <cstdint>

namespace vyx {

inline constexpr std::uint16_t kEscapeCode = 256;
inline constexpr std::uint16_t kEscapeWider = 1;         // 256, 1: one bit more per code
inline constexpr std::uint16_t kEscapePartialClear = 2;  // 256, 2: free the childless codes
inline constexpr std::uint16_t kFirstFreeCode = 257;
inline constexpr std::uint16_t kCodeCount = 8192;  // codes 0..8191
inline constexpr std::uint16_t kMaxCode = kCodeCount - 1;
inline constexpr std::uint8_t kInitialCodeSize = 9;
inline constexpr std::uint8_t kMaxCodeSize = 13;  // widest code well-formed data uses

// The decoder's stack: a translation that needs more slots than this is refused.
inline constexpr std::uint16_t kStackSlots = 8192;

// Sizes of the decoder's three blocks as requested from DOS.
inline constexpr std::uint16_t kNodeTableBytes = 40960;    // 8192 nodes of 5 bytes
inline constexpr std::uint16_t kFreeListBytes = 15870;     // as for 7935 codes of 2 bytes
inline constexpr std::uint16_t kDecodeStackBytes = 16384;  // 8192 slots of 2 bytes

}  // namespace vyx

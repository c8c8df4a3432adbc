// Reduce (methods 2 to 5, compression factors 1 to 4): an LZ77 pass over a 4096-byte window
// writes the DLE byte stream that the decoder expands, and follower sets chosen from that
// stream code its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vyxa {

// factor: 1..4. The result decodes to exactly data.size() bytes and ends where the decoder
// stops reading.
std::vector<std::uint8_t> Reduce(std::span<const std::uint8_t> data, int factor);

// The intermediate (DLE) stream alone, for tests: literals, 144 0 for a literal 144, and
// 144 v [extra] w for copies.
std::vector<std::uint8_t> ReduceIntermediate(std::span<const std::uint8_t> data, int factor);

}  // namespace vyxa

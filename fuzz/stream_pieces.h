// Where the stream targets cut their input: the sizes of the reads a terminal or a pipe might
// give, drawn from a seed the input carries, so that a replayed input is cut as it was fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyxfuzz {

// The lengths of the pieces of a stream of size bytes: 1 to 16 bytes each, now and then a
// longer one, together exactly size.
inline std::vector<std::size_t> DrawnPieces(std::size_t size, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  std::vector<std::size_t> pieces;
  for (std::size_t left = size; left > 0;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::size_t n = 1 + state % 16;
    if (state % 7 == 0) n += state % 300;
    if (n > left) n = left;
    pieces.push_back(n);
    left -= n;
  }
  return pieces;
}

}  // namespace vyxfuzz

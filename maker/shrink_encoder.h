// Shrink (method 1): dynamic LZW whose encoder keeps an exact copy of the extractor's
// dictionary (nodes, child counts, free list), so that every code it sends means to the
// decoder what it meant here. It reads its input once, block by block.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "maker/encode_io.h"

namespace vyxa {

struct ShrinkOptions {
  bool flexible = false;      // weigh shorter matches by how far the next match then reaches
  bool clear = true;          // send 256, 2 (a partial clear) when new codes run out
  unsigned maxCodeBits = 13;  // new codes run out when the next one would need more bits
};

// Smaller dictionaries adapt faster after a clear and keep codes short; which pays depends on
// the data, so the smallest levels try them all.
inline constexpr std::array<ShrinkOptions, 9> kShrinkTrials = {{{false, true, 10},
                                                                {true, true, 10},
                                                                {false, true, 11},
                                                                {true, true, 11},
                                                                {false, true, 12},
                                                                {true, true, 12},
                                                                {false, true, 13},
                                                                {true, true, 13},
                                                                {true, false, 13}}};

// Everything that in gives, shrunk into out.
void Shrink(InputPass& in, const ShrinkOptions& options, EncoderOutput& out);

// The same in memory.
std::vector<std::uint8_t> Shrink(std::span<const std::uint8_t> data, const ShrinkOptions& options);

}  // namespace vyxa

// Unreduce: follower-set coded intermediate bytes, then the DLE expansion with back copies
// from a 4096-byte ring.
#pragma once

#include <cstdint>

#include "extractor/expand/expand_io.h"

namespace vyxo {

struct FollowerSet {
  std::uint16_t count;
  std::uint8_t followers[32];
};

struct UnreduceState {
  FollowerSet* followerSets = nullptr;   // 256 sets (8704 bytes requested)
  std::uint8_t* slidingWindow = nullptr; // 4096 bytes
  std::uint16_t windowPos = 0;
  std::uint8_t dleState = 0;
  std::uint8_t lengthByte = 0;
  std::uint16_t copyLength = 0;
};

bool AllocateUnreduce(UnreduceState& state, platform::Dos& dos);
void Unreduce(UnreduceState& state, ExpandIo& io);
void ReleaseUnreduce(UnreduceState& state, platform::Dos& dos);

}  // namespace vyxo

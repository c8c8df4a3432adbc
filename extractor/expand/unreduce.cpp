#include "extractor/expand/unreduce.h"

#include <new>

#include "extractor/report/report.h"

namespace vyxo {

bool AllocateUnreduce(UnreduceState& state, platform::Dos& dos) {
  void* block = nullptr;
  if (AllocateDosMemory(dos, block, vyx::kFollowerSetsBytes) != 0 || block == nullptr) {
    return false;
  }
  state.followerSets = new (block) FollowerSet[256];
  block = nullptr;
  if (AllocateDosMemory(dos, block, vyx::kSlidingWindowBytes) != 0 || block == nullptr) {
    return false;
  }
  state.slidingWindow = static_cast<std::uint8_t*>(block);
  return true;
}

// Flattened so that the decoder, the bit reader and the output calls form one loop whose
// running state the compiler can keep in registers.
[[gnu::flatten]] void Unreduce(UnreduceState& state, ExpandIo& io) {
  RunDecoder(io, [&](ExtractorIo& local) { vyx::UnreduceData(state, local); });
  if (state.followerSets != nullptr) {
    void* block = state.followerSets;
    FreeDosMemory(io.dos, block);
    state.followerSets = nullptr;
  }
}

void ReleaseUnreduce(UnreduceState& state, platform::Dos& dos) {
  if (state.followerSets != nullptr) {
    void* block = state.followerSets;
    FreeDosMemory(dos, block);
    state.followerSets = nullptr;
  }
  if (state.slidingWindow != nullptr) {
    void* block = state.slidingWindow;
    FreeDosMemory(dos, block);
    state.slidingWindow = nullptr;
  }
}

}  // namespace vyxo

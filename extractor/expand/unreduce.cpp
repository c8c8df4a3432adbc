#include "extractor/expand/unreduce.h"

#include "extractor/expand/dos_tables.h"

namespace vyxo {
namespace {

// The follower codes beside the DOS blocks, from the program's own memory.
vyx::FollowerCodes followerCodes;

}  // namespace

bool AllocateUnreduce(UnreduceState& state, platform::Dos& dos) {
  state.followerCodes = &followerCodes;
  state.followerSets = ObtainTable<vyx::FollowerSets, vyx::kFollowerSetsBytes>(dos);
  if (state.followerSets == nullptr) return false;
  state.slidingWindow = ObtainTable<vyx::SlidingWindow, vyx::kSlidingWindowBytes>(dos);
  return state.slidingWindow != nullptr;
}

// Flattened so that the decoder, the bit reader and the output calls form one loop whose
// running state the compiler can keep in registers.
[[gnu::flatten]] Stop Unreduce(UnreduceState& state, ExpandIo& io) {
  RunDecoder(io, [&](ExtractorIo& local) { vyx::UnreduceData(state, local); });
  ReleaseTable(io.dos, state.followerSets);
  return StopOf(io, {});
}

void ReleaseUnreduce(UnreduceState& state, platform::Dos& dos) {
  ReleaseTable(dos, state.followerSets);
  ReleaseTable(dos, state.slidingWindow);
}

}  // namespace vyxo

// Unreduce in the extractor: the tables from DOS memory and the decoder (unreduce_decoder.h)
// over the entry's data and the output writer.
#pragma once

#include <cstdint>

#include "extractor/expand/expand_io.h"
#include "extractor/expand/unreduce_decoder.h"

namespace vyxo {

using vyx::UnreduceState;

// Obtains followerSets (8704 bytes) and slidingWindow (4096); false at the first that DOS
// cannot give (one obtained before stays held).
bool AllocateUnreduce(UnreduceState& state, platform::Dos& dos);
// Decodes the entry, then releases followerSets at once. The decoder has no stop of its own:
// only a failed read or write is returned.
Stop Unreduce(UnreduceState& state, ExpandIo& io);
// Releases what is still held.
void ReleaseUnreduce(UnreduceState& state, platform::Dos& dos);

}  // namespace vyxo

// libFuzzer target: the extractor's whole walk over an archive in memory, with read sizes
// drawn from the input, on a scratch drive (walk_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/walk_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunWalkInput(data, size));
}

// libFuzzer target: every encoder's output expands to exactly its input (roundtrip_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/roundtrip_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunRoundTripInput(data, size));
}

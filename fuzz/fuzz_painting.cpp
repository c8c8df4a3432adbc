// libFuzzer target: the installer's picture decoder and colour-coded text (painting_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/painting_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunPaintingInput(data, size));
}

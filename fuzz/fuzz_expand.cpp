// libFuzzer target: arbitrary bytes into both expanders (see expand_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/expand_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyxfuzz::RunExpandInput(data, size);
  return 0;
}

// libFuzzer target: the terminal's key decoder, fed as the terminal feeds it
// (keys_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/keys_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunKeysInput(data, size));
}

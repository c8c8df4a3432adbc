// libFuzzer target: the UTF-8 decoder and the code page 437 conversions against the UTF-8 table and
// each other (cp437_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/cp437_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunCp437Input(data, size));
}

// libFuzzer target: a child's terminal stream through the parser and ChildScreen onto checked
// screen memory (child_stream_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/child_stream_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunChildStreamInput(data, size));
}

// libFuzzer target: find-first's wildcard match against the rule, and FindFirst itself
// (find_first_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/find_first_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunFindFirstInput(data, size));
}

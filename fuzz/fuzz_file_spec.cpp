// libFuzzer target: the selection routines and the stored-name test on any strings
// (file_spec_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/file_spec_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunFileSpecInput(data, size));
}

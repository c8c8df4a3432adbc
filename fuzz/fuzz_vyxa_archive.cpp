// libFuzzer target: vyxa's reader, the extra-field block, the expansion and -l, -t, -x on an
// archive (vyxa_archive_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/vyxa_archive_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vyxfuzz::StopOn(vyxfuzz::RunVyxaArchiveInput(data, size));
}

#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/std_output.h"

namespace vyxo {

// The bytes written to a file, in decimal at column 1 of the cursor's row, the cursor left
// before them so that the next text writes over them.
void ShowByteCount(platform::Console& console, platform::StdOutput& out, std::uint32_t count);

}  // namespace vyxo

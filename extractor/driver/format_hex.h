#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace vyxo {

// Eight upper-case hexadecimal digits and "h", e.g. 1A2B3C4Dh.
platform::ShortString FormatHex32(std::uint32_t value);

}  // namespace vyxo

#include "extractor/driver/byte_count.h"

#include <cstddef>
#include <string_view>

namespace vyxo {

void ShowByteCount(platform::Console& console, platform::StdOutput& out, std::uint32_t count) {
  // Unsigned, no leading zeros: a count from an expander may pass 2^31.
  char digits[10];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  console.GotoColumn(1);
  out.Write(std::string_view(digits + first, sizeof digits - first));
  console.GotoColumn(1);
}

}  // namespace vyxo

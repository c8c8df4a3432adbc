/*
 * Takes the value four bits at a time from the top, keeping leading zeros: 0x2A gives 0000002Ah.
 */
#include "extractor/driver/format_hex.h"

namespace vyxo {

platform::ShortString FormatHex32(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  platform::ShortString text;
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xFu];
  text += 'h';
  return text;
}

}  // namespace vyxo

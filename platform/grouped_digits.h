// A count as people read it: 4,808, not 4808.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline std::string GroupedDigits(std::uint64_t n) {
  // Built from the last digit up, so that no part of the string is moved.
  char text[32];
  char* at = text + sizeof text;
  int digits = 0;
  do {
    if (digits != 0 && digits % 3 == 0) *--at = ',';
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
    ++digits;
  } while (n != 0);
  return std::string(at, text + sizeof text);
}

}  // namespace platform

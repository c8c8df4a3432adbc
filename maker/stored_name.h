// Names as an archive stores them: relative, directories separated by backslashes, code page
// 437 bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vyxa {

// The stored form of a host path given on the command line (or found below one), or nullopt
// with the reason in error: an absolute name, a ".." component, a backslash inside a component,
// no code page 437 form, an empty name or one longer than 255 bytes.
std::optional<std::string> MakeStoredName(const std::string& hostPath, std::string& error);

struct DosStamp {
  std::uint16_t fileTime = 0;  // bits 15..11 hours, 10..5 minutes, 4..0 seconds / 2
  std::uint16_t fileDate = 0;  // bits 15..9 years since 1980, 8..5 month, 4..0 day
};

// Local time in DOS form; times before 1980 or after 2107 are held at the ends of the range.
DosStamp ToDosStamp(std::time_t t);

}  // namespace vyxa

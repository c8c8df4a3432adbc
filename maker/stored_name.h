// Names as an archive stores them: relative, directories separated by backslashes, code page
// 437 bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyxa {

// What MakeStoredName took off a host path so that the stored name stays below the directory
// it is extracted into.
struct StrippedParts {
  bool leadingSlash = false;  // "/usr/share/doc" is stored as usr\share\doc
  bool climbing = false;      // "../x/y" and "a/../x/y" as x\y: all up to the last ".."
};

// The stored form of a host path given on the command line (or found below one), or nullopt
// with the reason in error: a backslash inside a component, no code page 437 form, an empty
// name or one longer than 255 bytes. Leading slashes, and every component up to the last "..",
// are taken off; stripped, when given, hears which were.
std::optional<std::string> MakeStoredName(const std::string& hostPath, std::string& error,
                                          StrippedParts* stripped = nullptr);

// Why the extractor passes over a stored name wherever it extracts (it would reach outside the
// output directory, or holds bytes that no DOS name can), or nullptr. What -x refuses too.
const char* UnsafeNameProblem(std::string_view stored);

// The same, and also a name longer than the 79 characters that DOS keeps of a path, which the
// extractor passes over as well: what an archive made for DOS must not hold.
const char* StoredNameProblem(std::string_view stored);

// A stored name for the terminal: UTF-8, control bytes as "?", backslashes kept.
std::string DisplayName(std::string_view stored);
// The same with "/" between the components, as a host path shows it.
std::string HostForm(std::string_view stored);

// The components of a name that UnsafeNameProblem accepts, as host names, with "." and ".."
// folded away. Empty for a name that folds to nothing.
std::vector<std::string> HostComponents(std::string_view stored);

struct DosStamp {
  std::uint16_t fileTime = 0;  // bits 15..11 hours, 10..5 minutes, 4..0 seconds / 2
  std::uint16_t fileDate = 0;  // bits 15..9 years since 1980, 8..5 month, 4..0 day
};

// Local time in DOS form; times before 1980 or after 2107 are held at the ends of the range.
DosStamp ToDosStamp(std::time_t t);

}  // namespace vyxa

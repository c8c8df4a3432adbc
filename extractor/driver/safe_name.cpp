#include "extractor/driver/safe_name.h"

namespace vyxo {
namespace {

// Follows the components from the start: "." stays, ".." goes up one, anything else goes down
// one. Empty components (two separators in a row) are not counted as a level, so that a host
// that ignores them cannot be led further up than this count says.
bool ClimbsAboveStart(std::string_view name) {
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return true;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

bool IsUnsafeStoredName(std::string_view storedName, std::size_t prefixKept) {
  if (!storedName.empty() && (storedName[0] == '\\' || storedName[0] == '/')) return true;
  if (storedName.find(':') != std::string_view::npos) return true;
  if (ClimbsAboveStart(storedName)) return true;
  return prefixKept < storedName.size() && ClimbsAboveStart(storedName.substr(0, prefixKept));
}

}  // namespace vyxo

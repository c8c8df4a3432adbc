#include "extractor/archive/safe_name.h"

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

// Bytes that no DOS file name holds: control bytes (NUL included) and the wildcards and
// redirection characters of the command interpreter. Through them the existence test and the
// create would not see the same file (a NUL ends the host name, a wildcard makes the test a
// search), and on a terminal a control byte would act.
bool HoldsForbiddenByte(std::string_view name) {
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsUnsafeStoredName(std::string_view storedName, std::size_t prefixKept) {
  if (!storedName.empty() && (storedName[0] == '\\' || storedName[0] == '/')) return true;
  // A trailing separator names no file: the test would find nothing where the create, folding
  // it away, would open the file before it.
  if (!storedName.empty() && (storedName.back() == '\\' || storedName.back() == '/')) return true;
  if (HoldsForbiddenByte(storedName)) return true;
  if (storedName.find(':') != std::string_view::npos) return true;
  if (ClimbsAboveStart(storedName)) return true;
  return prefixKept < storedName.size() && ClimbsAboveStart(storedName.substr(0, prefixKept));
}

}  // namespace vyxo

/*
 * Turns host paths into the archive's stored names and back, and host times into packed DOS date
 * and time words. MakeStoredName folds the path before it converts and measures it, and leaves the
 * DOS rules to the two problem checks. HostComponents expects a name that has already passed
 * UnsafeNameProblem.
 */
#include "maker/stored_name.h"

#include <algorithm>
#include <vector>

#include "extractor/archive/vyx_format.h"
#include "extractor/archive/safe_name.h"
#include "platform/cp437.h"

namespace vyxa {

std::optional<std::string> MakeStoredName(const std::string& hostPath, std::string& error,
                                          StrippedParts* stripped) {
  StrippedParts seen;
  seen.leadingSlash = !hostPath.empty() && hostPath[0] == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs once more at the very end, where a trailing slash gives an empty part that is skipped.
  // "a/../x//./y" pushes a, drops it at "..", then keeps x and y: x\y.
  while (start <= hostPath.size()) {
    std::size_t end = hostPath.find('/', start);
    if (end == std::string::npos) end = hostPath.size();
    const std::string part = hostPath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // What came before a ".." cannot tell where the name lands: only what follows is kept.
      seen.climbing = true;
      parts.clear();
      continue;
    }
    if (part.find('\\') != std::string::npos) {
      error = "a backslash inside a name would read as a directory separator";
      return std::nullopt;
    }
    parts.push_back(part);
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  // Filled in before the empty check, so a path such as "/" fails but still reports its leading
  // slash.
  if (stripped != nullptr) *stripped = seen;
  if (joined.empty()) {
    error = "empty name";
    return std::nullopt;
  }
  std::string stored;
  if (!platform::Utf8ToCp437(joined, stored)) {
    error = "the name has no code page 437 form";
    return std::nullopt;
  }
  // Measured after the conversion, in code page 437 bytes: 200 accented letters may take 400 bytes
  // in UTF-8 but count as 200 here.
  if (stored.size() > vyx::kMaxNameLength) {
    error = "the name is longer than 255 bytes";
    return std::nullopt;
  }
  return stored;
}

const char* UnsafeNameProblem(std::string_view stored) {
  if (stored.empty()) return "empty name";
  // A cut to the DOS path limit plays no part here: the whole name is what counts.
  if (vyxo::IsUnsafeStoredName(stored, stored.size())) {
    return "the name reaches outside the directory or cannot be a DOS name";
  }
  return nullptr;
}

const char* StoredNameProblem(std::string_view stored) {
  if (const char* unsafe = UnsafeNameProblem(stored)) return unsafe;
  if (stored.size() > vyxo::kDosPathLimit)
    return "the name is longer than the 79 characters of a DOS path";
  return nullptr;
}

std::string DisplayName(std::string_view stored) {
  std::string safe(stored);
  for (char& ch : safe) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  std::string out;
  platform::AppendCp437AsUtf8(out, safe);
  return out;
}

std::string HostForm(std::string_view stored) {
  std::string shown = DisplayName(stored);
  // Works on UTF-8 because a backslash byte never occurs inside a multibyte sequence.
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

std::vector<std::string> HostComponents(std::string_view stored) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= stored.size()) {
    // Either separator splits here: "a\..\b/c" pushes a, pops it, and gives b and c.
    std::size_t end = stored.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = stored.size();
    const std::string_view part = stored.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // never climbs: the name was checked
      continue;
    }
    std::string host;
    platform::AppendCp437AsUtf8(host, part);
    parts.push_back(std::move(host));
  }
  return parts;
}

DosStamp ToDosStamp(std::time_t t) {
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980 and 207 is 2107, the last year that seven bits can
  // hold.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    return {0, static_cast<std::uint16_t>((1 << 5) | 1)};  // 1980-01-01 00:00:00
  }
  if (tm.tm_year > 207) {
    return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
            static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  DosStamp s;
  // A leap second of 60 is held at 59, so the field never exceeds 29. 13:45:30 packs to 0x6DAF.
  s.fileTime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) |
                                          (std::min(tm.tm_sec, 59) / 2));
  // tm_mon starts at 0 and DOS months at 1: 2024-03-05 packs as 44, 3 and 5, which is 0x5865.
  s.fileDate =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return s;
}

}  // namespace vyxa

// One fuzz input through find-first's wildcard match, against a plain table-driven matcher of
// the same rule, and through FindFirst itself in a directory of a few names. Shared by the
// libFuzzer target and the test that replays its corpus.
//
// Input: byte 0 is the length of the pattern (cut to what is there), the rest is the name.
// The pattern is also looked up with FindFirst below C:\D.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/finding.h"
#include "platform/dos.h"
#include "platform/dos_state.h"
#include "platform/short_string.h"

namespace vyxfuzz {

namespace find_checks {

// The rule by table: fits[j] tells whether the pattern so far fits the first j characters
// of the name; '*' any run, '?' one character, letters compared with case folded.
inline bool Fits(std::string_view pattern, std::string_view name) {
  std::vector<char> fits(name.size() + 1, 0);
  fits[0] = 1;
  for (const char p : pattern) {
    std::vector<char> next(name.size() + 1, 0);
    if (p == '*') {
      bool any = false;
      for (std::size_t j = 0; j <= name.size(); ++j) next[j] = any = any || fits[j];
    } else {
      for (std::size_t j = 0; j < name.size(); ++j) {
        next[j + 1] = fits[j] && (p == '?' || platform::UpCase(p) == platform::UpCase(name[j]));
      }
    }
    fits.swap(next);
  }
  return fits[name.size()] != 0;
}

// "*.*" (any pattern ending in ".*") also matches a name without a period.
inline bool Matches(std::string_view pattern, std::string_view name) {
  if (Fits(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         name.find('.') == std::string_view::npos &&
         Fits(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace find_checks

// Drive C: in a temporary directory with C:\D holding a few files, among them the long run of
// one letter that made the recursive matcher blow up.
class FindWorld {
 public:
  static FindWorld& Get() {
    static FindWorld world;
    return world;
  }
  platform::Dos& Dos() { return *dos_; }
  const std::vector<std::string>& Names() const { return names_; }

 private:
  FindWorld() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyxfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/D");
    for (const std::string& name : names_) std::ofstream(root_ + "/D/" + name) << name;
    platform::DosSettings settings;
    settings.driveRoots['C' - 'A'] = root_;
    settings.memoryKb = 64;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    dos_ = std::make_unique<platform::Dos>(settings, 0, nullptr);
    std::filesystem::current_path(here);
  }
  ~FindWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string root_;
  std::vector<std::string> names_ = {std::string(50, 'A'), "KEEP.TXT", "README", "A.B.C", "X~1"};
  std::unique_ptr<platform::Dos> dos_;
};

inline Finding RunFindFirstInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return nullptr;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view pattern = rest.substr(0, data[0]);
  const std::string_view name = rest.substr(pattern.size());
  if (platform::MatchesPattern(pattern, name) != find_checks::Matches(pattern, name)) {
    return "MatchesPattern differs from the rule";
  }

  // FindFirst on the pattern as the last component of C:\D\: with wildcards it finds a file
  // exactly when one of the directory's names matches the pattern as DOS cuts it.
  constexpr std::string_view kDirectory = "C:\\D\\";
  if (pattern.empty() || pattern.find_first_of("\\/") != std::string_view::npos) return nullptr;
  const std::string_view cut = pattern.substr(0, 79 - kDirectory.size());
  if (cut.find_first_of("*?") == std::string_view::npos || cut == "." || cut == "..") {
    return nullptr;
  }
  const std::string path = std::string(kDirectory) + std::string(pattern);
  bool expected = false;
  for (const std::string& entry : FindWorld::Get().Names()) {
    expected = expected || find_checks::Matches(cut, entry);
  }
  std::uint8_t attribute = 0;
  const platform::ResultCode code =
      FindWorld::Get().Dos().FindFirst(path, platform::attr::kAny, attribute);
  if (code != platform::result::kOk && code != platform::result::kNoMoreFiles) {
    return "FindFirst: neither found nor no more files";
  }
  if ((code == platform::result::kOk) != expected) return "FindFirst differs from the rule";
  if (code == platform::result::kOk && attribute != platform::attr::kArchive) {
    return "FindFirst: a plain file without the archive attribute";
  }
  return nullptr;
}

}  // namespace vyxfuzz

// One fuzz input through the selection routines and the stored-name test. Shared by the
// libFuzzer target and the test that replays its corpus.
//
// Input: byte 0 picks the DOS state (bit 0: current directory C:\ or a deep one) and the output
// directory of the stored-name test (bits 1-2), byte 1 is the length of the first string a
// (cut to what is there), the rest is the second string b.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/archive/safe_name.h"
#include "extractor/select/file_spec.h"
#include "fuzz/finding.h"
#include "platform/dos.h"
#include "platform/short_string.h"

namespace vyxfuzz {

// Drive C: in a temporary directory, seen from two current directories: its root, and one
// so deep that a relative path expanded below it passes 255 characters.
class SelectWorld {
 public:
  static SelectWorld& Get() {
    static SelectWorld world;
    return world;
  }

  platform::Dos& Dos(bool deep) { return deep ? *deep_ : *atRoot_; }
  const std::string& Root() const { return root_; }

 private:
  SelectWorld() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyxfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = std::filesystem::canonical(pattern).string();
    std::string deep = root_;
    for (char c = 'A'; c < 'G'; ++c) deep += "/" + std::string(30, c);
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(root_ + "/OUT");

    platform::DosSettings settings;
    settings.driveRoots['C' - 'A'] = root_;
    settings.memoryKb = 64;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    atRoot_ = std::make_unique<platform::Dos>(settings, 0, nullptr);
    std::filesystem::current_path(deep);
    deep_ = std::make_unique<platform::Dos>(settings, 0, nullptr);
    std::filesystem::current_path(here);
  }
  ~SelectWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string root_;
  std::unique_ptr<platform::Dos> atRoot_;
  std::unique_ptr<platform::Dos> deep_;
};

namespace select_checks {

inline bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (platform::UpCase(a[i]) != platform::UpCase(b[i])) return false;
  }
  return true;
}

// The components of a name as a separator splits them.
inline std::vector<std::string_view> Components(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find_first_of(separators, start);
    if (end == std::string_view::npos) end = s.size();
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A fully expanded path: "X:\" and then components, none of them "." or "..", upper case,
// and expanding it again changes nothing.
inline Finding CheckExpanded(const platform::Dos& dos, std::string_view path) {
  const platform::ShortString full = vyxo::ExpandPath(dos, path);
  if (full.size() < 3 || full[1] != ':' || full[2] != '\\') return "ExpandPath: not X:\\...";
  for (const char c : full.view()) {
    if (c >= 'a' && c <= 'z') return "ExpandPath: a lower-case letter is left";
  }
  for (const std::string_view part : Components(full.view().substr(3), "\\")) {
    if (part == "." || part == "..") return "ExpandPath: a . or .. component is left";
  }
  if (vyxo::ExpandPath(dos, full) != full) return "ExpandPath: a second expansion differs";
  return nullptr;
}

inline Finding CheckSplit(std::string_view path) {
  const vyxo::SplitParts parts = vyxo::SplitPath(path);
  if (parts.directory.size() > 67 || parts.name.size() > 8 || parts.extension.size() > 4) {
    return "SplitPath: a part beyond its limit";
  }
  if (path.substr(0, parts.directory.size()) != parts.directory.view()) {
    return "SplitPath: the directory is not where the path starts";
  }
  if (parts.name.view().find_first_of("\\:.") != std::string_view::npos) {
    return "SplitPath: the name holds a separator or a period";
  }
  if (!parts.extension.empty() &&
      (parts.extension[0] != '.' ||
       parts.extension.view().find_first_of("\\:") != std::string_view::npos)) {
    return "SplitPath: the extension is not a period and a name";
  }
  if (path.find(parts.name.view()) == std::string_view::npos) {
    return "SplitPath: the name is not in the path";
  }
  if (vyxo::PathExt(path).size() > 3) return "PathExt: more than three characters";
  return nullptr;
}

inline Finding CheckWildcards(std::string_view a, std::string_view b) {
  if (!vyxo::WildcardMatch(a, a)) return "WildcardMatch: a string does not match itself";
  // A question mark facing an asterisk uses it up as one character, so only b without one
  // is sure to match a lone asterisk.
  if (b.find('?') == std::string_view::npos && !vyxo::WildcardMatch("*", b)) {
    return "WildcardMatch: * does not match a string without ?";
  }
  const bool ab = vyxo::WildcardMatch(a, b);
  // With wildcards on one side only, the two orders meet the same rules; with wildcards on
  // both, the first string's asterisk is tried first, by design.
  if ((!HasWildcard(a) || !HasWildcard(b)) && ab != vyxo::WildcardMatch(b, a)) {
    return "WildcardMatch: the order of the two matters";
  }
  if (!HasWildcard(a) && !HasWildcard(b)) {
    const std::size_t cap = platform::ShortString::kCapacity;
    if (ab != SameIgnoringCase(a.substr(0, cap), b.substr(0, cap))) {
      return "WildcardMatch: plain strings not compared as equal ignoring case";
    }
  }
  return nullptr;
}

inline Finding CheckFileSpec(const platform::Dos& dos, std::string_view a, std::string_view b) {
  if (!vyxo::MatchesFileSpec(dos, a, a)) return "MatchesFileSpec: a name does not select itself";
  // "*.*" selects exactly the names whose expanded directory is the current one; "/"
  // separates as "\" does.
  std::string name(b);
  for (char& c : name) c = c == '/' ? '\\' : c;
  const bool here =
      vyxo::PathDir(vyxo::ExpandPath(dos, name)) == vyxo::PathDir(vyxo::ExpandPath(dos, "*.*"));
  // (A question mark in the name uses up the asterisk it faces: such a name may not match.)
  if (b.find('?') == std::string_view::npos && vyxo::MatchesFileSpec(dos, "*.*", b) != here) {
    return "MatchesFileSpec: *.* is not the current directory";
  }
  return nullptr;
}

// An accepted stored name names a file inside the output directory: by the components it
// has, and by the host path the DOS layer makes of it, cut to its limit as a create would.
inline Finding CheckStoredName(platform::Dos& dos, const std::string& root,
                               std::string_view outputPath, std::string_view outputHost,
                               std::string_view name) {
  const std::size_t kept =
      outputPath.size() < vyxo::kDosPathLimit ? vyxo::kDosPathLimit - outputPath.size() : 0;
  if (vyxo::IsUnsafeStoredName(name, kept)) return nullptr;
  if (name.find(':') != std::string_view::npos) return "stored name: accepted with a drive";
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
    return "stored name: accepted from the root";
  }
  // What no DOS file name holds: the existence test and the create could see different files.
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("*?\"<>|").find(c) != std::string_view::npos) {
      return "stored name: accepted with a control byte, a wildcard or a redirection";
    }
  }
  if (!name.empty() && (name.back() == '\\' || name.back() == '/')) {
    return "stored name: accepted with a trailing separator";
  }
  for (const std::string_view form : {name, name.substr(0, kept)}) {
    int depth = 0;
    for (const std::string_view part : Components(form, "\\/")) {
      if (part == "..") {
        if (--depth < 0) return "stored name: accepted though it climbs above its start";
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
    }
  }
  // The DOS layer's own walk below the directory agrees: it finds nothing above it.
  std::uint8_t attribute = 0;
  if (dos.FindBelow(outputPath, name, attribute) == platform::result::kNotBelow) {
    return "stored name: accepted, and the walk below the output directory leaves it";
  }
  std::string host;
  const std::string dosPath = std::string(outputPath) + std::string(name);
  if (!dos.HostPath(dosPath, vyxo::kDosPathLimit, host)) return "stored name: no host path";
  const std::string inside = root + std::string(outputHost);
  if (host != inside && host.compare(0, inside.size() + 1, inside + "/") != 0) {
    return "stored name: accepted, and its host path lies outside the output directory";
  }
  return nullptr;
}

}  // namespace select_checks

inline Finding RunFileSpecInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return nullptr;
  SelectWorld& world = SelectWorld::Get();
  const bool deep = (data[0] & 1) != 0;
  platform::Dos& dos = world.Dos(deep);
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string_view a = rest.substr(0, data[1]);
  const std::string_view b = rest.substr(a.size());

  using namespace select_checks;
  for (const std::string_view s : {a, b}) {
    if (const Finding f = CheckExpanded(dos, s)) return f;
    if (const Finding f = CheckSplit(s)) return f;
  }
  if (const Finding f = CheckWildcards(a, b)) return f;
  if (const Finding f = CheckFileSpec(dos, a, b)) return f;

  // The output directory as the command line leaves it (empty, or ending in a backslash),
  // and the host directory below the drive's root that it stands for.
  struct Output {
    std::string_view dos;
    std::string_view host;
  };
  static const std::string longDir = std::string(60, 'L') + "\\";
  static const std::string longHost = "/" + std::string(60, 'L');
  const Output outputs[] = {
      {"", ""}, {"OUT\\", "/OUT"}, {"C:\\OUT\\", "/OUT"}, {longDir, longHost}};
  const Output& out = outputs[(data[0] >> 1) & 3];
  return CheckStoredName(world.Dos(false), world.Root(), out.dos, out.host, b);
}

}  // namespace vyxfuzz

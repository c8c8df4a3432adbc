// File selection. Everything here is pure text work except the two questions to DOS in
// ExpandPath (current drive, current directory of a drive); nothing is kept between calls.
#include "extractor/select/file_spec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vyxo {
namespace {

using platform::ShortString;
using platform::UpCase;

constexpr std::size_t kDirLimit = 67;
constexpr std::size_t kNameLimit = 8;
constexpr std::size_t kExtPartLimit = 4;  // period included

bool EndsWith(const ShortString& s, std::string_view tail) {
  return s.size() >= tail.size() && s.view().substr(s.size() - tail.size()) == tail;
}

// Folds "." and ".." components in one left-to-right pass, as the kernel does with text alone.
// Only a component that is exactly "." or ".." is folded; "...", empty components and a
// trailing backslash are left alone. ".." never climbs past the drive's colon.
ShortString NormalisePath(const ShortString& in) {
  ShortString out;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    const bool atEnd = i == in.size();
    if (!atEnd && in[i] != '\\') {
      out += UpCase(in[i]);
      continue;
    }
    if (EndsWith(out, "\\.")) {
      out.Truncate(out.size() - 2);
    } else if (EndsWith(out, "\\..")) {
      out.Truncate(out.size() - 3);
      if (!out.empty() && out.back() != ':') {
        // The drive prefix always ends in "\" here, so a backslash is there to cut at.
        const std::size_t cut = out.view().rfind('\\');
        if (cut != std::string_view::npos) out.Truncate(cut);
      }
    }
    if (!atEnd) out += '\\';
  }
  return out;
}

// Where SplitPath's parts start: the directory part ends after the last backslash or colon,
// the name part ends at the first period after that.
struct SplitPoints {
  std::size_t nameStart;
  std::size_t extStart;  // == path.size() when there is no period
};

SplitPoints FindSplitPoints(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\:");
  const std::size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
  std::size_t extStart = path.find('.', nameStart);
  if (extStart == std::string_view::npos) extStart = path.size();
  return {nameStart, extStart};
}

// The matcher's search. The result for a pair of positions depends on those positions alone,
// so each pair is decided once and remembered: without that, a string with many asterisks
// facing a long one would take exponential time. Strings are held to the 255 characters of a
// ShortString, which bounds the table and the nesting (one level per asterisk).
class WildcardSearch {
 public:
  WildcardSearch(std::string_view a, std::string_view b)
      : a_(a.substr(0, ShortString::kCapacity)),
        b_(b.substr(0, ShortString::kCapacity)),
        stride_(b_.size() + 1) {
    const std::size_t words = ((a_.size() + 1) * stride_ + 63) / 64;
    for (std::size_t w = 0; w < words; ++w) known_[w] = value_[w] = 0;
  }

  bool Match(std::size_t p, std::size_t q) {
    const std::size_t slot = p * stride_ + q;
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (known_[slot / 64] & bit) return (value_[slot / 64] & bit) != 0;
    const bool result = Decide(p, q);
    known_[slot / 64] |= bit;
    if (result) value_[slot / 64] |= bit;
    return result;
  }

 private:
  static constexpr std::size_t kSlots = (ShortString::kCapacity + 1) * (ShortString::kCapacity + 1);

  bool Decide(std::size_t p, std::size_t q) {
    while (p < a_.size() && q < b_.size()) {
      // A question mark comes first: facing an asterisk, it uses that asterisk up as one
      // character instead of letting it stand for a run.
      if (a_[p] == '?' || b_[q] == '?') {
        ++p;
        ++q;
      } else if (a_[p] == '*') {
        ++p;
        if (p == a_.size()) return true;
        for (std::size_t from = q; from < b_.size(); ++from) {
          if (Match(p, from)) return true;
        }
        return false;
      } else if (b_[q] == '*') {
        ++q;
        if (q == b_.size()) return true;
        for (std::size_t from = p; from < a_.size(); ++from) {
          if (Match(from, q)) return true;
        }
        return false;
      } else if (UpCase(a_[p]) == UpCase(b_[q])) {
        ++p;
        ++q;
      } else {
        return false;
      }
    }
    return OnlyAsterisks(a_.substr(p)) && OnlyAsterisks(b_.substr(q));
  }

  static bool OnlyAsterisks(std::string_view s) {
    return s.find_first_not_of('*') == std::string_view::npos;
  }

  std::string_view a_;
  std::string_view b_;
  std::size_t stride_;
  std::array<std::uint64_t, (kSlots + 63) / 64> known_;
  std::array<std::uint64_t, (kSlots + 63) / 64> value_;
};

}  // namespace

namespace {

// On the host "/" separates as "\" does, in what the user types and in what was stored.
ShortString WithBackslashes(std::string_view path) {
  ShortString out;
  for (const char c : path.substr(0, ShortString::kCapacity)) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace

bool MatchesFileSpec(const platform::Dos& dos, std::string_view spec, std::string_view storedName) {
  const ShortString a = ExpandPath(dos, WithBackslashes(spec));
  const ShortString b = ExpandPath(dos, WithBackslashes(storedName));
  if (!WildcardMatch(PathName(a), PathName(b))) return false;
  if (!WildcardMatch(PathExt(a), PathExt(b))) return false;
  return PathDir(a) == PathDir(b);
}

bool WildcardMatch(std::string_view a, std::string_view b) {
  WildcardSearch search(a, b);
  return search.Match(0, 0);
}

// The unnormalised form is built in a ShortString, so a path that would grow past 255
// characters (a long relative name below a deep current directory) loses its tail before
// the folding, as the string type of the original program would have it.
ShortString ExpandPath(const platform::Dos& dos, std::string_view path) {
  char drive;
  std::string_view rest;
  if (path.size() >= 2 && path[1] == ':') {
    drive = UpCase(path[0]);
    rest = path.substr(2);
  } else {
    drive = dos.CurrentDrive();
    rest = path;
  }

  ShortString full;
  full += drive;
  full += ':';
  if (rest.empty() || rest[0] != '\\') {
    full += '\\';
    // Any byte may stand in the drive position; its number wraps like the DOS byte register.
    const auto driveNumber = static_cast<std::uint8_t>(static_cast<unsigned char>(drive) - 64);
    ShortString directory;
    if (dos.CurrentDirectory(driveNumber, directory) && !directory.empty()) {
      full += directory.view();
      full += '\\';
    }
  }
  full += rest;

  ShortString result = NormalisePath(full);
  if (!result.empty() && result.back() == ':') result += '\\';
  return result;
}

SplitParts SplitPath(std::string_view path) {
  const SplitPoints at = FindSplitPoints(path);
  SplitParts parts;
  parts.directory = path.substr(0, std::min(at.nameStart, kDirLimit));
  parts.name = path.substr(at.nameStart, std::min(at.extStart - at.nameStart, kNameLimit));
  parts.extension = path.substr(at.extStart, kExtPartLimit);
  return parts;
}

ShortString PathDir(std::string_view path) {
  return SplitPath(path).directory;
}

ShortString PathName(std::string_view path) {
  return SplitPath(path).name;
}

ShortString PathExt(std::string_view path) {
  const ShortString ext = SplitPath(path).extension;
  if (ext.empty()) return ext;
  return ext.view().substr(1);  // the extension part always begins with its period
}

}  // namespace vyxo

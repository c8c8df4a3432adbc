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

// Strings are held to the 255 characters of a ShortString.
constexpr std::size_t kMatchLimit = ShortString::kCapacity;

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

// One table cell per pair of positions: whether a from p on matches b from q on. The rules,
// tried in this order at p and q:
//   - a question mark on either side takes one character of the other (facing an asterisk,
//     it uses that asterisk up as one character instead of letting it stand for a run);
//   - an asterisk in a that ends a matches the rest; otherwise it stands for b[q..from) for
//     some from below b's end;
//   - an asterisk in b, the same the other way round;
//   - two other characters must be equal with case folded;
// and at the end of either string what is left on both sides must be asterisks only. The rows
// are filled from the ends of both strings back to their starts, each cell from cells already
// known (the next row, the cell to its right, and running ORs over the rest of the next row
// and of its own column), so that a match costs (|a| + 1) x (|b| + 1) steps at most, whatever
// the asterisks, with no recursion.
bool WildcardMatch(std::string_view a, std::string_view b) {
  a = a.substr(0, kMatchLimit);
  b = b.substr(0, kMatchLimit);
  const std::size_t m = a.size();
  const std::size_t n = b.size();
  std::array<bool, kMatchLimit + 1> onlyStarsB{};  // b from q on holds asterisks only
  onlyStarsB[n] = true;
  for (std::size_t q = n; q-- > 0;) onlyStarsB[q] = b[q] == '*' && onlyStarsB[q + 1];

  // The row of p + 1, first the one past a's end, where only asterisks may be left in b.
  std::array<bool, kMatchLimit + 1> next = onlyStarsB;
  std::array<bool, kMatchLimit + 1> nextRest{};  // [q]: some next[from] with q <= from < n
  std::array<bool, kMatchLimit + 1> below{};     // [q]: some row r with p < r < m has [q]
  std::array<bool, kMatchLimit + 1> row{};       // the row of p
  bool onlyStarsA = true;                        // a from p on holds asterisks only
  for (std::size_t p = m; p-- > 0;) {
    onlyStarsA = onlyStarsA && a[p] == '*';
    row[n] = onlyStarsA;
    bool rest = false;
    for (std::size_t q = n; q-- > 0;) {
      rest = rest || next[q];
      nextRest[q] = rest;
    }
    for (std::size_t q = n; q-- > 0;) {
      bool fits;
      if (a[p] == '?' || b[q] == '?') {
        fits = next[q + 1];
      } else if (a[p] == '*') {
        fits = p + 1 == m || nextRest[q];
      } else if (b[q] == '*') {
        fits = q + 1 == n || row[q + 1] || below[q + 1];
      } else {
        fits = UpCase(a[p]) == UpCase(b[q]) && next[q + 1];
      }
      row[q] = fits;
    }
    for (std::size_t q = 0; q <= n; ++q) below[q] = below[q] || row[q];
    next = row;
  }
  return next[0];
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

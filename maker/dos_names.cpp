#include "maker/dos_names.h"

#include <cstring>
#include <vector>

namespace vyxa {
namespace {

// Bytes that a DOS name cannot hold besides the period: control bytes, the blank (a command
// line could not name the file) and the punctuation that DOS reserves.
bool IsNameByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && std::strchr("\"*+,/:;<=>?[\\]|.", c) == nullptr;
}

bool AllNameBytes(std::string_view s) {
  for (const char c : s) {
    if (!IsNameByte(c)) return false;
  }
  return true;
}

bool IsDosComponent(std::string_view c) {
  const std::size_t dot = c.find('.');
  const std::string_view base = c.substr(0, dot);
  if (base.empty() || base.size() > 8 || !AllNameBytes(base)) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view ext = c.substr(dot + 1);
  return !ext.empty() && ext.size() <= 3 && AllNameBytes(ext);
}

std::vector<std::string_view> Components(std::string_view stored) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = stored.find('\\', start);
    parts.push_back(stored.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

char FoldChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Fold(std::string_view s) {
  std::string folded(s);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

std::string Join(const std::string& parent, std::string_view component) {
  return parent.empty() ? std::string(component) : parent + "\\" + std::string(component);
}

// The characters of a DOS name that can be kept: upper-case, others as "_", blanks (and, for
// the base, periods) left out.
std::string Clean(std::string_view s, bool dropPeriods) {
  std::string out;
  for (const char c : s) {
    if (c == ' ' || (dropPeriods && c == '.')) continue;
    out += IsNameByte(c) ? FoldChar(c) : '_';
  }
  return out;
}

}  // namespace

bool IsDosPath(std::string_view stored) {
  for (const std::string_view c : Components(stored)) {
    if (!IsDosComponent(c)) return false;
  }
  return true;
}

void DosNameMapper::Reserve(std::string_view stored) {
  std::string prefix;
  const auto parts = Components(stored);
  for (std::size_t i = 0; i < parts.size() && IsDosComponent(parts[i]); ++i) {
    prefix = Join(prefix, parts[i]);
    taken_.insert(Fold(prefix));
    if (i + 1 < parts.size()) directories_.emplace(Fold(prefix), prefix);
  }
}

std::string DosNameMapper::Map(std::string_view stored) {
  if (IsDosPath(stored)) return std::string(stored);
  const auto parts = Components(stored);
  std::string original;
  std::string mapped;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    original = Join(original, part);
    if (i + 1 < parts.size()) {
      const auto known = directories_.find(Fold(original));
      if (known != directories_.end()) {
        mapped = known->second;
        continue;
      }
      // A directory that is a DOS name stays the same directory, wherever its names come from.
      mapped = Join(mapped, IsDosComponent(part) ? std::string(part) : ShortForm(part, mapped));
      directories_.emplace(Fold(original), mapped);
    } else {
      const bool keep = IsDosComponent(part) && taken_.count(Fold(Join(mapped, part))) == 0;
      mapped = Join(mapped, keep ? std::string(part) : ShortForm(part, mapped));
    }
    taken_.insert(Fold(mapped));
  }
  return mapped;
}

// The cleaned name when it is short enough and free; otherwise up to six of its characters,
// a tilde and the first free number, as in LONGFI~1.TXT.
std::string DosNameMapper::ShortForm(std::string_view component, const std::string& mappedParent) {
  std::string_view rest = component;
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  const std::size_t dot = rest.rfind('.');
  std::string base = Clean(rest.substr(0, dot), true);
  std::string ext = dot == std::string_view::npos ? "" : Clean(rest.substr(dot + 1), false);
  if (ext.size() > 3) ext.resize(3);
  // Built by appends and single characters: at -O3 GCC 12 warns, wrongly, of overlapping
  // copies in a string made from a literal here.
  std::string dotExt;
  if (!ext.empty()) dotExt.append(1, '.').append(ext);
  if (!base.empty() && base.size() <= 8 &&
      taken_.count(Fold(Join(mappedParent, base + dotExt))) == 0) {
    return base + dotExt;
  }
  if (base.empty()) base.assign(1, '_');
  for (unsigned n = 1;; ++n) {
    const std::string tail = std::string(1, '~').append(std::to_string(n));
    const std::string candidate = base.substr(0, 8 - tail.size()) + tail + dotExt;
    if (taken_.count(Fold(Join(mappedParent, candidate))) == 0) return candidate;
  }
}

}  // namespace vyxa

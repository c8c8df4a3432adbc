// File selection: does a command-line file specification select a stored name? Both are
// expanded to full upper-case paths against the current drive and directory, split into
// directory, 8-character name and 3-character extension, and compared: the directories exactly,
// names and extensions with wildcards on both sides.
#pragma once

#include <string_view>

#include "platform/dos.h"
#include "platform/short_string.h"

namespace vyxo {

struct SplitParts {
  platform::ShortString directory;  // up to and including the last backslash or colon; <= 67
  platform::ShortString name;       // <= 8
  platform::ShortString
      extension;  // from the first period after the directory, period included; <= 4
};

bool MatchesFileSpec(const platform::Dos& dos, std::string_view spec, std::string_view storedName);
bool WildcardMatch(std::string_view a, std::string_view b);
platform::ShortString ExpandPath(const platform::Dos& dos, std::string_view path);
SplitParts SplitPath(std::string_view path);
platform::ShortString PathDir(std::string_view path);
platform::ShortString PathName(std::string_view path);
platform::ShortString PathExt(std::string_view path);  // without the period; <= 3

}  // namespace vyxo

// DOS 8.3 names: whether a stored name is made of them, and unique short forms for those that
// are not. Names are code page 437 bytes with backslashes between the components.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vyxa {

// True when every component is a DOS name: 1 to 8 characters, optionally a period and 1 to 3
// more, none of them a space, a period or a character that a DOS name cannot hold. Lower-case
// letters count, since DOS folds them.
bool IsDosPath(std::string_view stored);

// Gives each stored name its DOS form: names that already are DOS names stay as they are, other
// components become upper-case short forms such as LONGFI~1.TXT, unique (ignoring case) among
// every name reserved or mapped before. A directory keeps its short form for every name below it.
class DosNameMapper {
 public:
  // Marks a name that will be stored as it is, so that no short form takes it.
  void Reserve(std::string_view stored);
  std::string Map(std::string_view stored);

 private:
  std::string ShortForm(std::string_view component, const std::string& mappedParent);

  std::map<std::string, std::string> directories_;  // folded original path -> its mapped path
  std::set<std::string> taken_;                     // folded paths in use, files and directories
};

}  // namespace vyxa

// The corpus of bad archives: every way an archive can be cut, mislabelled, oversized, badly
// coded or hostile, each as a small archive of its own. The committed folder tests/data/bad is
// made from this table (make_bad_archives, or the golden test with VYX_REGENERATE=1).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyxtest {

struct BadArchive {
  std::string name;   // the case: lower case letters, digits and '-', no period
  std::string what;   // one line on what is wrong with it
  std::string bytes;  // the archive
  // File specifications after the output directory; none: every entry without a directory
  // part is selected. Written one a line as <name>.args.
  std::vector<std::string> specs;
};

std::vector<BadArchive> BadArchives();

// Writes every case as <name>.vyx (and <name>.args) into `folder`, and the list of cases as
// INDEX.
void WriteBadArchives(const std::filesystem::path& folder);

}  // namespace vyxtest

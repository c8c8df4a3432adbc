// The corpus of bad archives: every way an archive can be cut, mislabelled, oversized, badly
// coded or hostile, each as a small archive of its own. The committed folder tests/data/bad is
// made from this table (make_bad_archives, or the golden test with VYX_REGENERATE=1).
//
// Each case also says what it must give by the rule it follows, apart from its snapshot (.out):
// the exit code of its row in vyxo's table and the screen that the rule's message makes. The
// replay holds the program to both, so that a snapshot rewritten from a faulty build still fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyxtest {

// What a case must give, by its rule.
struct Verdict {
  int exitCode = -1;
  std::string rule;  // the row of the exit-code table and the message or behaviour it rests on
  // On standard output in this order, each after the end of the one before. A piece that ends
  // in a digit (a byte count) is not followed by another digit.
  std::vector<std::string> shows;
  std::string endsWith;            // the screen's last bytes; empty: not checked
  std::vector<std::string> never;  // nowhere on standard output
};

struct BadArchive {
  std::string name;   // the case: lower case letters, digits and '-', no period
  std::string what;   // one line on what is wrong with it
  std::string bytes;  // the archive
  // File specifications after the output directory; none: every entry without a directory
  // part is selected. Written one a line as <name>.args.
  std::vector<std::string> specs;
  Verdict verdict;
};

std::vector<BadArchive> BadArchives();

// Writes every case as <name>.vyx (and <name>.args) into `folder`, and the list of cases as
// INDEX.
void WriteBadArchives(const std::filesystem::path& folder);

}  // namespace vyxtest

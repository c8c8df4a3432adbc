// Writes the corpus of bad archives into a folder: make_bad_archives tests/data/bad
#include <cstdio>
#include <exception>

#include "tests/extractor/golden/bad_archives.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bad_archives FOLDER\n");
    return 2;
  }
  try {
    vyxtest::WriteBadArchives(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bad_archives: %s\n", e.what());
    return 1;
  }
  return 0;
}

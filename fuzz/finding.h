// What each target's input routine gives back: null when every invariant held, else the one
// that broke. The libFuzzer targets stop on it; the replay tests report it with the input's
// name. One routine per target serves both, so a replayed input runs exactly what was fuzzed.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vyxfuzz {

using Finding = const char*;

inline int StopOn(Finding finding) {
  if (finding != nullptr) {
    std::fprintf(stderr, "broken invariant: %s\n", finding);
    std::abort();
  }
  return 0;
}

}  // namespace vyxfuzz

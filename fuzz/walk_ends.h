// The walk target's way out of the program's ends. The extractor ends the program on a damaged
// archive (EndProgram) and on a failed read (RunError); the walk target and its replay test
// are linked with those two calls wrapped (-Wl,--wrap, see walk_ends.cpp), so that each end
// comes back here as this exception and the next input can run in the same process. The rest
// of the run-time (its exit hooks, signals) is the real one.
#pragma once

namespace vyxfuzz {

struct ProgramEnd {
  int exitCode;
  bool runError;  // RunError rather than EndProgram
};

}  // namespace vyxfuzz

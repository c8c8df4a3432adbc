// The vyxa command line: create, list or test a VYX archive.
#pragma once

namespace vyxa {

inline constexpr int kExitOk = 0;
inline constexpr int kExitInputProblem = 1;  // some input or the archive had a problem
inline constexpr int kExitUsage = 2;

int RunVyxa(int argc, char** argv);

}  // namespace vyxa

// What the command line asks vyxa to do, and the four things it can do.
#pragma once

#include <string>
#include <vector>

#include "maker/entry_codec.h"

namespace vyxa {

inline constexpr int kExitOk = 0;
inline constexpr int kExitInputProblem = 1;  // some input or the archive had a problem
inline constexpr int kExitUsage = 2;

enum class Mode { kCreate, kList, kTest, kExtract };
enum class Overwrite { kAsk, kAlways, kNever };

struct Options {
  Mode mode = Mode::kCreate;
  // Making an archive.
  MethodChoice method = MethodChoice::kBest;
  int level = kDefaultLevel;  // 1 fastest .. 9 smallest
  bool recursive = false;
  bool dosNames = false;
  // Extracting.
  std::string directory;  // empty: the current directory
  Overwrite overwrite = Overwrite::kAsk;
  bool toStdout = false;
  // Every problem on its own line, and with -l each entry's mode and exact time.
  bool verbose = false;

  std::string archive;             // as given; see ArchivePathOf
  std::vector<std::string> names;  // the FILEs to archive, or the NAME patterns to extract
};

int CreateArchive(const Options& o);
int ListArchive(const Options& o);
int TestArchive(const Options& o);
int ExtractArchive(const Options& o);

}  // namespace vyxa

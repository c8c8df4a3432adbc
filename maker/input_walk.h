// The files that the FILE operands name: directories opened with -r, symbolic links to files
// followed, and nothing that could lead the walk round a loop.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "maker/report.h"

namespace vyxa {

struct Input {
  std::string path;  // as given, or found below a given directory
  struct stat info;  // of the file itself (for a symbolic link, of what it points to)
};

// A directory below a given one is entered only when it is no symbolic link and not one of
// its own ancestors; links to directories, FIFOs, sockets and devices found there are passed
// over with a note. Named on the command line, links are followed, and a file that cannot be
// archived is a problem. The files of `skip` (the run's own: the archive, the stand-in that
// holds its name) are left out silently.
std::vector<Input> CollectInputs(const std::vector<std::string>& operands, bool recursive,
                                 const std::vector<struct stat>& skip, Reporter& report);

}  // namespace vyxa

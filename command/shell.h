// The command interpreter: one command line at a time, internal commands, batch files and
// programs by their DOS names. Everything it does to files goes through the DOS layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace command {

struct Shell {
  explicit Shell(platform::Dos& d) : dos(d) {}

  platform::Dos& dos;
  bool echo = true;      // ECHO ON/OFF: batch lines are shown before they run
  bool inBatch = false;  // a batch file is running
  std::string chainTo;   // the batch file a batch line handed over to, as DOS chains them
};

// Runs one command line (a leading '@' is dropped). False when the command failed.
bool ExecuteLine(Shell& shell, std::string_view line);

// The internal file commands; args are the words after the command's name.
bool Copy(Shell& shell, const std::vector<std::string>& args);
bool Delete(Shell& shell, const std::vector<std::string>& args);
bool DeleteTree(Shell& shell, const std::vector<std::string>& args);

// --- DOS names, code page 437.
inline bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}
// Where the last component starts: after the last separator, or after "X:".
std::size_t LastComponentStart(std::string_view path);
std::string UpperCase(std::string_view text);

}  // namespace command

// Running the built programs the way a user would, without a terminal: a temporary directory
// as drive C:, the program's standard output captured, its exit code.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyxtest {

// A temporary directory that is removed (made writable first) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory (parents made); returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;  // whole file; throws when missing
  bool Exists(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exitCode = -1;   // the exit status, or 128 + signal number
  std::string output;  // everything written to standard output, raw bytes
  std::string errors;  // standard error
};

struct RunOptions {
  std::filesystem::path workingDirectory;  // empty: the current one
  std::vector<std::pair<std::string, std::string>>
      environment;    // added to / replacing the inherited
  std::string input;  // standard input; the program gets no controlling terminal
  std::vector<std::string> unsetEnvironment;  // names removed from the inherited environment
  // Largest file the program may write, in bytes (RLIMIT_FSIZE, SIGXFSZ ignored, so a write
  // beyond it comes back short); negative: no limit.
  long long fileSizeLimit = -1;
};

// A child's environment: the inherited one with the options' changes, built before the fork.
std::vector<std::string> ChildEnvironment(const RunOptions& options);

// How a child ended, an end by signal kept apart from an exit code.
struct ChildEnd {
  int exitCode = -1;      // the exit status; -1 when a signal ended the program
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed at the deadline (signal is then SIGKILL)
  std::string output;     // standard output, raw bytes
  std::string errors;     // standard error
};

struct ChildRun {
  RunOptions options;
  bool nullInput = false;  // standard input /dev/null instead of options.input through a pipe
  // Once it passes, the child's whole process group is killed; none: no limit.
  std::optional<std::chrono::milliseconds> deadline;
  // Called in the test once the child has been started, before its output is collected (the
  // child can fill a pipe's worth of output meanwhile).
  std::function<void()> whileRunning;
  // The same, given the child's process id (to send it a signal).
  std::function<void(pid_t)> whileRunningChild;
};

// The one child runner below RunProgram and RunBounded: program (a full path) with args in a
// session of its own, and so without a controlling terminal.
ChildEnd RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const ChildRun& run);

// The built program (VYX_BIN_DIR/<name>) with the given arguments.
RunResult RunProgram(const std::string& name, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Path of a file of the bundled test data (VYX_DATA_DIR/<relative>), and its contents.
std::filesystem::path DataPath(const std::string& relative);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace vyxtest

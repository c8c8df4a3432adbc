// Running a built program that may misbehave: with a deadline after which its whole process
// group is killed, and with an end by signal kept apart from an exit code (a run-time error may
// well exit with 150 or 162, which a shell would read as a signal).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace vyxtest {

struct BoundedOptions {
  // Working directory, environment changes and the file size limit; `input` is not used:
  // standard input is /dev/null.
  RunOptions run;
  std::chrono::milliseconds deadline{60000};
  // Called in the test once the child has been started, before its output is collected (the
  // child can fill a pipe's worth of output meanwhile).
  std::function<void()> whileRunning;
  // The same, given the child's process id (to send it a signal).
  std::function<void(pid_t)> whileRunningChild;
};

using BoundedResult = ChildEnd;

// Runs `program` (a full path) with `args`, in a session of its own and so without a
// controlling terminal.
BoundedResult RunBounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const BoundedOptions& options);

// A built program of this tree (VYX_BIN_DIR/<name>).
std::filesystem::path BuiltProgram(const std::string& name);

// The AddressSanitizer runtime this test program runs with, empty when none: the built
// programs then have it too. A library preloaded into them must come after it.
std::string AddressSanitizerRuntime();

// The value of LD_PRELOAD that puts `library` into a built program, behind that runtime.
std::string PreloadList(const std::string& library);

}  // namespace vyxtest

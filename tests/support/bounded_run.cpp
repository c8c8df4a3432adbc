#include "tests/support/bounded_run.h"

#include <fstream>

namespace vyxtest {

std::filesystem::path BuiltProgram(const std::string& name) {
  return std::filesystem::path(VYX_BIN_DIR) / name;
}

std::string AddressSanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The path is the last field of a maps line, so everything from the first slash on belongs to
    // it.
    const std::size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) {
      return line.substr(at);
    }
  }
  return "";
}

std::string PreloadList(const std::string& library) {
  const std::string asan = AddressSanitizerRuntime();
  return asan.empty() ? library : asan + ":" + library;
}

BoundedResult RunBounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const BoundedOptions& options) {
  ChildRun run;
  run.options = options.run;
  run.nullInput = true;
  run.deadline = options.deadline;
  run.whileRunning = options.whileRunning;
  run.whileRunningChild = options.whileRunningChild;
  return RunChild(program, args, run);
}

}  // namespace vyxtest

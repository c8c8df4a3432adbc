// Running the built command interpreter the way the installer does: "/C" and one command
// line, a temporary drive C: with C:\WORK current, no terminal.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

namespace vyxtest {

inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class CommandRun : public ::testing::Test {
 protected:
  CommandRun() { std::filesystem::create_directory(work()); }

  std::filesystem::path work() const { return drive.path() / "WORK"; }

  // Writes a file below the drive's root; mode 0 keeps the default.
  std::filesystem::path Put(const std::string& relative, const std::string& bytes,
                            mode_t mode = 0) const {
    const std::filesystem::path path = drive.Write(relative, bytes);
    if (mode != 0) chmod(path.c_str(), mode);
    return path;
  }
  // A program a DOS name can start: a shell script that prints its name and arguments.
  std::filesystem::path PutProgram(const std::string& relative, const std::string& label) const {
    return Put(relative, "#!/bin/sh\necho \"" + label + "\" \"$@\"\n", 0755);
  }

  // Runs "command /C line". PATH is left out unless given (a host PATH means nothing here).
  RunResult Run(const std::string& line, RunOptions options = {}) const {
    options.workingDirectory = work();
    options.environment.emplace_back("DOS_DRIVE_C", drive.path().string());
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (letter != 'C') options.unsetEnvironment.push_back(std::string("DOS_DRIVE_") + letter);
    }
    bool pathGiven = false;
    for (const auto& [name, value] : options.environment) pathGiven |= name == "PATH";
    if (!pathGiven) options.unsetEnvironment.push_back("PATH");
    return RunProgram("command", {"/C", line}, options);
  }

  TempDir drive;
};

}  // namespace vyxtest

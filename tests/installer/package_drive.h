// A throw-away drive C: with an installation package in C:\PKG, for running the installer as a
// user would, and what a finished installation must have left behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace vyxtest {

// The marker line and the five lines the installer appends to C:\AUTOEXEC.BAT.
extern const std::string kAutoexecBlock;

class PackageDrive {
 public:
  PackageDrive();  // the package made by the project's package script, copied to C:\PKG

  const std::filesystem::path& root() const { return drive_.path(); }
  std::filesystem::path package() const { return root() / "PKG"; }
  const TempDir& drive() const { return drive_; }

  // The environment of a run: the drive, and COMSPEC naming the built command interpreter.
  std::vector<std::pair<std::string, std::string>> Environment() const;
  std::vector<std::string> EnvironmentStrings() const;  // NAME=VALUE

  // The installer run without a terminal, from C:\PKG.
  RunResult Install(const std::vector<std::pair<std::string, std::string>>& extra = {}) const;

  // Checks what a complete installation leaves: every sample file in its directory of the
  // tree, byte for byte, with nothing else there; the package directory with only INSTALL,
  // INSTALL.QV and INSTALL.DAT; no one-shot batch file in the root. Failures are reported as
  // test failures.
  void ExpectInstalledTree() const;

 private:
  TempDir drive_;
};

// The files of one folder of the package's sample content (PBBS, MENUS, MENUDATA, DATA).
std::vector<std::filesystem::path> SampleFiles(const std::string& folder);

// Names in a host directory, sorted.
std::vector<std::string> Names(const std::filesystem::path& directory);

}  // namespace vyxtest

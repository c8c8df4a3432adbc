// The DOS layer on temporary drives: the settings that map them, the test's working directory
// put back afterwards, and a fixture with drive C: in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "tests/support/run_program.h"

namespace vyxtest {

// Settings with drive C: on a host directory, and D: when one is given.
platform::DosSettings DriveSettings(const std::filesystem::path& c,
                                    const std::filesystem::path& d = {});

// Puts the process's working directory back when it goes.
class KeepWorkingDirectory {
 public:
  KeepWorkingDirectory();
  ~KeepWorkingDirectory();
  KeepWorkingDirectory(const KeepWorkingDirectory&) = delete;
  KeepWorkingDirectory& operator=(const KeepWorkingDirectory&) = delete;

 private:
  std::string saved_;
};

// A test with drive C: in a temporary directory; the working directory comes back after it
// (before the directory goes).
class TempDriveTest : public ::testing::Test {
 protected:
  // The DOS layer on the drive, started with `where` as the working directory when given.
  platform::Dos MakeDos(const std::filesystem::path& where = {},
                        std::uint32_t memoryKb = 600) const;

  TempDir c_;

 private:
  KeepWorkingDirectory keep_;
};

}  // namespace vyxtest

/*
 * Maps host directories to DOS drives and builds the DOS layer on them; MakeDos may change the
 * process's working directory, which KeepWorkingDirectory saved when the fixture was built and
 * restores when it goes.
 */
#include "tests/support/temp_drive.h"

#include <unistd.h>

#include <climits>

namespace vyxtest {

platform::DosSettings DriveSettings(const std::filesystem::path& c,
                                    const std::filesystem::path& d) {
  platform::DosSettings settings;
  settings.driveRoots['C' - 'A'] = c.string();
  if (!d.empty()) settings.driveRoots['D' - 'A'] = d.string();
  return settings;
}

KeepWorkingDirectory::KeepWorkingDirectory() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    ADD_FAILURE() << "no working directory to come back to";
    return;
  }
  saved_ = cwd;
}

KeepWorkingDirectory::~KeepWorkingDirectory() {
  // Empty when getcwd failed in the constructor: there is then nothing to return to.
  if (!saved_.empty()) {
    EXPECT_EQ(chdir(saved_.c_str()), 0) << saved_;
  }
}

platform::Dos TempDriveTest::MakeDos(const std::filesystem::path& where,
                                     std::uint32_t memoryKb) const {
  if (!where.empty()) {
    EXPECT_EQ(chdir(where.c_str()), 0) << where;
  }
  platform::DosSettings settings = DriveSettings(c_.path());
  settings.memoryKb = memoryKb;
  return platform::Dos(settings, 0, nullptr);
}

}  // namespace vyxtest

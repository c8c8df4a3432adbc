/*
 * Gives each installer test its own drive C: and checks the tree an installation leaves on it. The
 * package script runs once, when the first drive is constructed, and its result is copied into
 * each drive, so a run may change or delete package files without touching another test. Install
 * starts the program in that copy, with C: mapped to the temporary directory. ExpectInstalledTree
 * then compares the drive with the sample files in the source tree.
 */
#include "tests/installer/package_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vyxtest {
namespace fs = std::filesystem;

// Line ends are spelled out as CR LF, so a comparison sees the exact bytes; the value of the
// second SET line ends in one backslash, followed by CR LF.
const std::string kAutoexecBlock =
    "\r\n"
    "REM .,:'\" aDDeD bY Orvane \"`:,. \r\n"
    "SET DSZLOG=C:\\PELOXBBS\\XFER\r\n"
    "SET PELOXBBS=C:\\PELOXBBS\\\r\n"
    "REM .,:'\" aDDeD bY Orvane \"`:,. \r\n";

namespace {

// The package is made once per test program by the project's own script.
const fs::path& BuiltPackage() {
  static TempDir* dir = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    dir = new TempDir();  // lives as long as the test program
    const std::string command = std::string("bash '") + VYX_SOURCE_DIR +
                                "/tools/make-package.sh' '" + VYX_BIN_DIR + "' '" +
                                (dir->path() / "package").string() + "' >/dev/null";
    // The failure is not fatal and the once flag still counts as used: the script is not run
    // again, and copying a missing package then throws in the constructor.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "package script failed";
  });
  static const fs::path path = dir->path() / "package";
  return path;
}

}  // namespace

PackageDrive::PackageDrive() {
  fs::copy(BuiltPackage(), package(), fs::copy_options::recursive);
}

std::vector<std::pair<std::string, std::string>> PackageDrive::Environment() const {
  return {{"DOS_DRIVE_C", root().string()},
          {"COMSPEC", std::string(VYX_BIN_DIR) + "/command"},
          {"DOS_MEMORY_KB", "600"}};
}

std::vector<std::string> PackageDrive::EnvironmentStrings() const {
  std::vector<std::string> env;
  for (const auto& [name, value] : Environment()) env.push_back(name + "=" + value);
  return env;
}

RunResult PackageDrive::Install(
    const std::vector<std::pair<std::string, std::string>>& extra) const {
  RunOptions options;
  options.workingDirectory = package();
  options.environment = Environment();
  for (const auto& e : extra) {
    // An extra variable replaces the default of that name: passing DOS_MEMORY_KB as 300 leaves one
    // entry, not two. Of two extras with one name, the last wins.
    std::erase_if(options.environment, [&](const auto& have) { return have.first == e.first; });
    options.environment.push_back(e);
  }
  return RunProgram("install", {}, options);
}

std::vector<fs::path> SampleFiles(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& e :
       fs::directory_iterator(fs::path(VYX_SOURCE_DIR) / "tools" / "sample-package" / folder)) {
    files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code, a missing directory gives an empty list instead of an exception, and so
  // shows up as a failed comparison.
  for (const auto& e : fs::directory_iterator(directory, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void PackageDrive::ExpectInstalledTree() const {
  // The sub-directories get the names as the installer writes them.
  const struct {
    const char* folder;
    fs::path directory;
    std::vector<std::string> extra;
  } parts[] = {
      {"PBBS", root() / "PELOXBBS", {"data", "menudata", "menus"}},
      {"MENUS", root() / "PELOXBBS" / "menus", {}},
      {"MENUDATA", root() / "PELOXBBS" / "menudata", {}},
      {"DATA", root() / "PELOXBBS" / "data", {}},
  };
  for (const auto& part : parts) {
    std::vector<std::string> expected = part.extra;
    for (const fs::path& file : SampleFiles(part.folder)) {
      expected.push_back(file.filename().string());
      const fs::path installed = part.directory / file.filename();
      EXPECT_TRUE(fs::exists(installed)) << installed;
      if (fs::exists(installed)) {
        EXPECT_EQ(ReadFile(installed), ReadFile(file)) << installed << " differs";
      }
    }
    // The sub-directory names went in first; sorting by byte value, as Names does, puts lower-case
    // names after upper-case ones.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(part.directory), expected) << part.directory;
  }
  EXPECT_EQ(Names(package()), (std::vector<std::string>{"INSTALL", "INSTALL.DAT", "INSTALL.QV"}));
  EXPECT_FALSE(fs::exists(root() / "CRAP.BAT"));
}

}  // namespace vyxtest

// Running the built extractor the way a user would: a temporary drive C: with the current
// directory C:\WORK, archives written there, the exact standard output and the exit code.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"

namespace vyxtest {

inline const std::string kBanner =
    "\r\nVYXo - VYX archive extractor\r\nVersion 1.7 - Compiled on December 25, 1998\r\n\r\n";

inline std::string Fatal(const std::string& message) {
  return "\r\n" + message + "\r\nReturning to DOS\r\n\r\n";
}

// What the redirected output holds for one entry extracted without messages: the cursor moves
// act on the console only, so the four blanks stay and the count follows the line break.
inline std::string Extracted(const std::string& path, std::uint32_t count) {
  return "Extracting: " + path + " ...     done\r\n" + std::to_string(count);
}

// Modification time a DOS stamp stands for: local time, seconds in steps of two.
inline std::time_t DosStampTime(std::uint16_t date, std::uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

inline std::time_t ModificationTime(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

class ExtractorRun : public ::testing::Test {
 protected:
  ExtractorRun() { std::filesystem::create_directory(work()); }

  std::filesystem::path work() const { return drive.path() / "WORK"; }

  // Writes a file below C:\WORK.
  std::filesystem::path Put(const std::string& relative, const std::string& bytes) const {
    return drive.Write("WORK/" + relative, bytes);
  }
  std::string Get(const std::string& relative) const { return drive.Read("WORK/" + relative); }
  bool Has(const std::string& relative) const { return drive.Exists("WORK/" + relative); }

  RunResult Run(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.workingDirectory = work();
    options.environment.emplace_back("DOS_DRIVE_C", drive.path().string());
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (letter != 'C') options.unsetEnvironment.push_back(std::string("DOS_DRIVE_") + letter);
    }
    bool memoryGiven = false;
    for (const auto& [name, value] : options.environment) memoryGiven |= name == "DOS_MEMORY_KB";
    if (!memoryGiven) options.unsetEnvironment.push_back("DOS_MEMORY_KB");
    bool preloads = false;
    for (const auto& [name, value] : options.environment) preloads |= name == "LD_PRELOAD";
#ifdef VYXO_INTERPOSABLE
    // vyxo itself is linked statically: what is preloaded reaches only its twin.
    if (preloads) return RunProgram(VYXO_INTERPOSABLE, args, options);
#endif
    return RunProgram("vyxo", args, options);
  }

  // Runs with the archive ARC.VYX in C:\WORK.
  RunResult RunOn(const ArchiveBuilder& archive, std::vector<std::string> moreArgs = {},
                  RunOptions options = {}) const {
    Put("ARC.VYX", archive.bytes());
    std::vector<std::string> args = {"ARC"};
    args.insert(args.end(), moreArgs.begin(), moreArgs.end());
    return Run(args, std::move(options));
  }

  TempDir drive;
};

}  // namespace vyxtest

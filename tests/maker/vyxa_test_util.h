// Helpers of the vyxa tests: running vyxa in a directory, test data, file times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/bounded_run.h"
#include "tests/support/run_program.h"

namespace vyxtest {

inline vyxtest::RunResult Vyxa(const vyxtest::TempDir& dir, const std::vector<std::string>& args,
                               vyxtest::RunOptions o = {}) {
  o.workingDirectory = dir.path();
  return vyxtest::RunProgram("vyxa", args, o);
}

// Text-like bytes with runs and the reduce escape byte 144, from a seed.
inline std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>((seed >> 16) % 7 == 0 ? 144 : "abcde\r\n"[(seed >> 20) % 7]);
  }
  return s;
}

// A local time, as DOS keeps it (even seconds).
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

inline void SetMtime(const std::filesystem::path& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::time_t MtimeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

// Every entry below a directory (links not followed) with what it is: a file's bytes, a
// link's target, "dir" for a directory. To show that nothing was written where it must not be.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      seen[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      seen[name] = "dir";
    } else {
      seen[name] = "file " + vyxtest::ReadFile(it->path());
    }
  }
  return seen;
}

// Whether a name is one of vyxa's temporary files: a file being made under a name of its own,
// ".vyxa-" and 12 hex digits, beside the one it will become.
inline bool IsTemporaryName(const std::string& name) {
  return name.size() == 18 && name.rfind(".vyxa-", 0) == 0 &&
         name.find_first_not_of("0123456789abcdef", 6) == std::string::npos;
}

// The same names as a pattern for the preloaded hooks (fnmatch).
inline std::string TemporaryPattern() {
  std::string pattern = ".vyxa-";
  for (int i = 0; i < 12; ++i) pattern += "[0-9a-f]";
  return pattern;
}

#ifdef VYX_HOOK_PRELOAD
// Options that preload the tests' hooks (tests/support/hook_preload) with these settings, such
// as {"VYX_HOOK", "create:" + TemporaryPattern() + ":link:VICTIM"}.
inline RunOptions Hooked(std::vector<std::pair<std::string, std::string>> settings) {
  RunOptions o;
  o.environment = std::move(settings);
  o.environment.emplace_back("LD_PRELOAD", PreloadList(VYX_HOOK_PRELOAD));
  return o;
}
#endif

// Opens a FIFO for writing once its reader is there (the run that reads it has come that far),
// blocking from then on; -1 after half a minute without one.
inline int OpenForWriting(const std::filesystem::path& fifo) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// How often what stands in text.
inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The names in a directory, sorted.
inline std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vyxtest

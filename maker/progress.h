// The progress line: for work that takes more than about a second, bytes done, speed and time
// left on standard error when it is a terminal, redrawn in place at most ten times a second
// and removed at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vyxa {

using ProgressClock = std::chrono::steady_clock;

// When a line is due and what it says, apart from any terminal.
class ProgressMeter {
 public:
  static constexpr std::chrono::milliseconds kFirstDraw{1000};
  static constexpr std::chrono::milliseconds kRedraw{100};

  ProgressMeter(std::uint64_t total, ProgressClock::time_point start)
      : total_(total), start_(start) {}

  // The line to draw after `done` bytes, or nullopt when none is due: in the first second,
  // and within a tenth of a second of the last line.
  std::optional<std::string> Update(std::uint64_t done, ProgressClock::time_point now);

 private:
  std::uint64_t total_;
  ProgressClock::time_point start_;
  std::optional<ProgressClock::time_point> last_;
};

// The total of a run whose size is not known ahead (an archive read from a pipe).
inline constexpr std::uint64_t kUnknownTotal = ~std::uint64_t{0};

// "12.5 MiB of 40.0 MiB  31%  4.2 MiB/s  0:07 left", or with no known total
// "12.5 MiB  4.2 MiB/s".
std::string FormatProgress(std::uint64_t done, std::uint64_t total, double seconds);

class Progress {
 public:
  explicit Progress(std::uint64_t total);  // kUnknownTotal for a pipe
  ~Progress() { Hide(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Add(std::uint64_t bytes);
  // Takes the line off the screen before other text; the next Add draws it again.
  void Hide();

 private:
  ProgressMeter meter_;
  std::uint64_t done_ = 0;
  bool terminal_;
  bool shown_ = false;
};

}  // namespace vyxa

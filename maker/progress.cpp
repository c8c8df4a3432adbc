/*
 * Counts bytes as work goes on and, when the meter says a line is due, formats it and redraws it
 * over the last one on standard error. The flag set through SetProgressLineShown goes up before
 * the line is drawn and down after it is erased, so it covers the whole time the line may be on
 * screen.
 */
#include "maker/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "maker/signal_cleanup.h"

namespace vyxa {
namespace {

// 1536 gives "1.5 KiB"; GiB is the last unit, so 2048 GiB stays "2048.0 GiB".
std::string FormatBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// Rounds to the nearest second first: 59.6 gives "1:00", 3725 gives "1:02:05".
std::string FormatDuration(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  }
  return text;
}

int TerminalColumns() {
  winsize size{};
  // A width of 0 counts as unknown, so the result is at least 1 and Add can take one off.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WriteToTerminal(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<std::string> ProgressMeter::Update(std::uint64_t done,
                                                 ProgressClock::time_point now) {
  if (now - start_ < kFirstDraw) return std::nullopt;
  if (last_ && now - *last_ < kRedraw) return std::nullopt;
  // Only a line that is due moves last_; calls turned away do not put off the next one.
  last_ = now;
  return FormatProgress(done, total_, std::chrono::duration<double>(now - start_).count());
}

std::string FormatProgress(std::uint64_t done, std::uint64_t total, double seconds) {
  if (total == kUnknownTotal) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    return FormatBytes(static_cast<double>(done)) + "  " + FormatBytes(rate) + "/s";
  }
  const auto percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
  const double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = FormatBytes(static_cast<double>(done)) + " of " +
                     FormatBytes(static_cast<double>(total)) + "  " + std::to_string(percent) +
                     "%  " + FormatBytes(speed) + "/s  ";
  // Nothing done gives no speed to divide by, and done above total would wrap the unsigned
  // subtraction. Otherwise 10 of 40 MiB in 5 seconds is 2 MiB/s, so "0:15 left".
  if (done == 0 || done > total) {
    line += "--:-- left";
  } else {
    line += FormatDuration(static_cast<double>(total - done) / speed) + " left";
  }
  return line;
}

Progress::Progress(std::uint64_t total)
    : meter_(total, ProgressClock::now()), terminal_(isatty(STDERR_FILENO) == 1) {}

void Progress::Add(std::uint64_t bytes) {
  done_ += bytes;
  if (!terminal_) return;
  const auto line = meter_.Update(done_, ProgressClock::now());
  if (!line) return;
  std::string text = "vyxa: " + *line;
  // One column spare, so that the line never wraps.
  const auto room = static_cast<std::size_t>(TerminalColumns() - 1);
  if (text.size() > room) text.resize(room);
  SetProgressLineShown(true);
  // Clearing to the end of the line removes what a longer line before it left behind.
  WriteToTerminal("\r" + text + "\033[K");
  shown_ = true;
}

void Progress::Hide() {
  // Makes a repeated call harmless, such as the destructor's after an explicit Hide.
  if (!shown_) return;
  WriteToTerminal("\r\033[K");
  shown_ = false;
  SetProgressLineShown(false);
}

}  // namespace vyxa

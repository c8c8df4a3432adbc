#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/runtime.h"

namespace platform {
namespace {

// How long a lone ESC waits for the rest of a key's sequence, and each later byte of it.
constexpr int kEscapeWaitMs = 50;
// How long a cursor query waits for the terminal's report.
constexpr int kReportWaitMs = 150;
// Unanswered queries in a row after which the terminal is taken not to answer.
constexpr std::uint8_t kMaxMissedReports = 3;

std::int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// PC scan codes of the keys that terminals send as escape sequences.
constexpr std::uint8_t kScanHome = 0x47, kScanUp = 0x48, kScanPageUp = 0x49, kScanLeft = 0x4B,
                       kScanRight = 0x4D, kScanEnd = 0x4F, kScanDown = 0x50, kScanPageDown = 0x51,
                       kScanInsert = 0x52, kScanDelete = 0x53, kScanF1 = 0x3B, kScanShiftTab = 0x0F;

// The key of a sequence ending in a letter (CSI or SS3 form); 0 when it is none of ours.
std::uint8_t ScanOfFinal(std::uint8_t final, bool ss3) {
  switch (final) {
    case 'A':
      return kScanUp;
    case 'B':
      return kScanDown;
    case 'C':
      return kScanRight;
    case 'D':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'Z':
      return ss3 ? 0 : kScanShiftTab;
    // F1..F4 only in the SS3 form: CSI ... R is also the shape of a cursor report.
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return ss3 ? static_cast<std::uint8_t>(kScanF1 + (final - 'P')) : 0;
    default:
      return 0;
  }
}

// The key of a CSI n ~ sequence.
std::uint8_t ScanOfTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return kScanHome;
    case 2:
      return kScanInsert;
    case 3:
      return kScanDelete;
    case 4:
    case 8:
      return kScanEnd;
    case 5:
      return kScanPageUp;
    case 6:
      return kScanPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(kScanF1 + (n - 11));  // F1..F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(kScanF1 + 5 + (n - 17));  // F6..F10
    default:
      return 0;
  }
}

void RestoreHook(void* context) {
  static_cast<Terminal*>(context)->Restore();
}

}  // namespace

struct Terminal::Saved {
  termios modes;
  termios rawModes;
  volatile bool raw = false;  // read by Restore, which may run from a signal handler
};

Terminal::Terminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  saved_ = new Saved;
  if (tcgetattr(fd, &saved_->modes) != 0) {
    close(fd);
    delete saved_;
    saved_ = nullptr;
    return;
  }
  fd_ = fd;
  // Raw for single keys and cursor reports: no line editing, no echo, no flow control, Enter
  // as CR. Signals stay, so that Ctrl-C ends the program; output processing stays as it was.
  termios raw = saved_->modes;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  saved_->rawModes = raw;
  if (tcsetattr(fd_, TCSANOW, &raw) == 0) saved_->raw = true;
  RegisterExitHook(&RestoreHook, this, true);
}

Terminal::~Terminal() {
  if (fd_ < 0) return;
  Restore();
  UnregisterExitHook(&RestoreHook, this);
  close(fd_);
  delete saved_;
}

void Terminal::Restore() {
  if (saved_ == nullptr || !saved_->raw) return;
  saved_->raw = false;
  static const char kResetColours[] = "\x1b[0m";
  [[maybe_unused]] const ssize_t n = write(fd_, kResetColours, sizeof kResetColours - 1);
  tcsetattr(fd_, TCSANOW, &saved_->modes);
}

void Terminal::Suspend() {
  if (saved_ == nullptr || !saved_->raw) return;
  tcsetattr(fd_, TCSADRAIN, &saved_->modes);
  saved_->raw = false;
}

void Terminal::Resume() {
  if (saved_ == nullptr || saved_->raw) return;
  if (tcsetattr(fd_, TCSADRAIN, &saved_->rawModes) == 0) saved_->raw = true;
}

void Terminal::EnterPassThrough() {
  if (saved_ == nullptr) return;
  termios modes = saved_->rawModes;
  modes.c_lflag &= static_cast<tcflag_t>(~ISIG);
  if (tcsetattr(fd_, TCSADRAIN, &modes) == 0) saved_->raw = true;
}

void Terminal::LeavePassThrough() {
  if (saved_ == nullptr) return;
  if (tcsetattr(fd_, TCSADRAIN, &saved_->rawModes) == 0) saved_->raw = true;
}

std::size_t Terminal::TakeInput(char* buffer, std::size_t capacity) {
  if (fd_ < 0) return 0;
  // The second half of a key already decoded cannot be handed on as the bytes it came from.
  hasScanCode_ = false;
  std::size_t n = 0;
  while (n < capacity && (pendingCount_ > 0 || FillPending(0))) {
    buffer[n++] = static_cast<char>(pending_[0]);
    DropPending(0, 1);
  }
  return n;
}

void Terminal::Size(std::uint8_t& columns, std::uint8_t& rows) const {
  columns = 80;
  rows = 25;
  winsize size = {};
  if (fd_ < 0 || ioctl(fd_, TIOCGWINSZ, &size) != 0) return;
  if (size.ws_col > 0) columns = static_cast<std::uint8_t>(size.ws_col > 255 ? 255 : size.ws_col);
  if (size.ws_row > 0) rows = static_cast<std::uint8_t>(size.ws_row > 255 ? 255 : size.ws_row);
}

void Terminal::WriteRaw(std::string_view bytes) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;  // the terminal is gone: the screen is lost anyway
    }
  }
}

void Terminal::WriteCp437(std::string_view text) {
  if (fd_ < 0) return;
  std::string utf8;
  utf8.reserve(text.size() + 16);
  AppendCp437ForTerminal(utf8, text);
  WriteRaw(utf8);
}

bool Terminal::FillPending(int timeoutMs) {
  if (pendingCount_ >= sizeof pending_) return false;
  pollfd p = {fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  ssize_t n;
  do {
    n = read(fd_, pending_ + pendingCount_, sizeof pending_ - pendingCount_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  pendingCount_ = static_cast<std::uint8_t>(pendingCount_ + n);
  return true;
}

int Terminal::NextByte(int timeoutMs) {
  if (pendingCount_ == 0 && !FillPending(timeoutMs)) return -1;
  const std::uint8_t b = pending_[0];
  DropPending(0, 1);
  return b;
}

void Terminal::DropPending(std::uint8_t from, std::uint8_t count) {
  std::memmove(pending_ + from, pending_ + from + count,
               static_cast<std::size_t>(pendingCount_ - from - count));
  pendingCount_ = static_cast<std::uint8_t>(pendingCount_ - count);
}

bool Terminal::QueryCursor(std::uint8_t& column, std::uint8_t& row) {
  if (fd_ < 0 || missedReports_ >= kMaxMissedReports) return false;
  // The report comes after whatever is queued already; keys typed meanwhile stay queued.
  const std::uint8_t searchFrom = pendingCount_;
  WriteRaw("\x1b[6n");
  const std::int64_t deadline = NowMs() + kReportWaitMs;
  for (;;) {
    // Look for ESC [ row ; col R among the new bytes.
    for (std::uint8_t i = searchFrom; i + 5 < pendingCount_ + 1; ++i) {
      if (pending_[i] != 0x1B || pending_[i + 1] != '[') continue;
      int values[2] = {0, 0};
      int field = 0;
      int digits = 0;
      std::uint8_t j = static_cast<std::uint8_t>(i + 2);
      bool complete = false;
      for (; j < pendingCount_; ++j) {
        const std::uint8_t c = pending_[j];
        if (c >= '0' && c <= '9' && digits < 4) {
          values[field] = values[field] * 10 + (c - '0');
          ++digits;
        } else if (c == ';' && field == 0 && digits > 0) {
          field = 1;
          digits = 0;
        } else {
          complete = c == 'R' && field == 1 && digits > 0;
          break;
        }
      }
      if (!complete) continue;
      auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v); };
      row = clamp(values[0]);
      column = clamp(values[1]);
      DropPending(i, static_cast<std::uint8_t>(j + 1 - i));
      missedReports_ = 0;
      return true;
    }
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || !FillPending(static_cast<int>(left))) break;
  }
  ++missedReports_;
  return false;
}

std::uint8_t Terminal::ReadEscapeSequence(std::uint8_t introducer) {
  if (introducer == 'O') {
    const int final = NextByte(kEscapeWaitMs);
    return final < 0 ? 0 : ScanOfFinal(static_cast<std::uint8_t>(final), true);
  }
  // CSI: parameter bytes, intermediate bytes, one final byte.
  int firstParameter = 0;
  bool inFirst = true;
  for (;;) {
    const int b = NextByte(kEscapeWaitMs);
    if (b < 0) return 0;  // cut off: what came is dropped
    if (b >= 0x30 && b <= 0x3F) {
      if (b >= '0' && b <= '9' && inFirst && firstParameter < 1000) {
        firstParameter = firstParameter * 10 + (b - '0');
      } else {
        inFirst = false;
      }
      continue;
    }
    if (b >= 0x20 && b <= 0x2F) continue;
    if (b >= 0x40 && b <= 0x7E) {
      if (b == '~') return ScanOfTilde(firstParameter);
      return ScanOfFinal(static_cast<std::uint8_t>(b), false);
    }
    return 0;  // not a sequence after all
  }
}

std::uint8_t Terminal::ReadKey() {
  if (fd_ < 0) return 0x0D;
  if (hasScanCode_) {
    hasScanCode_ = false;
    return scanCode_;
  }
  for (;;) {
    const int b = NextByte(-1);
    if (b < 0) return 0x0D;      // the terminal is gone: as with none at all
    if (b == 0x7F) return 0x08;  // the Backspace key of a terminal is DEL
    if (b != 0x1B) return static_cast<std::uint8_t>(b);
    const int next = NextByte(kEscapeWaitMs);
    if (next < 0) return 0x1B;  // Escape alone
    if (next == '[' || next == 'O') {
      const std::uint8_t scan = ReadEscapeSequence(static_cast<std::uint8_t>(next));
      if (scan != 0) {
        scanCode_ = scan;
        hasScanCode_ = true;
        return 0;
      }
      continue;  // a sequence of no key of ours: passed over
    }
    // Escape followed at once by another key: Escape now, that key at the next read.
    std::memmove(pending_ + 1, pending_, pendingCount_);
    pending_[0] = static_cast<std::uint8_t>(next);
    ++pendingCount_;
    return 0x1B;
  }
}

}  // namespace platform

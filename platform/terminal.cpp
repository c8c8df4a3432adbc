#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/runtime.h"

namespace platform {
namespace {

// How long a lone ESC waits for the rest of a key's sequence, and each later byte of it (or of
// a UTF-8 character).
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

void RestoreHook(void* context) {
  static_cast<Terminal*>(context)->Restore();
}

// The terminal that the stop and continue handlers act on: the first one opened.
Terminal* volatile activeTerminal = nullptr;
struct sigaction previousStop = {};
struct sigaction previousContinue = {};

bool IsIgnored(int s) {
  struct sigaction current = {};
  return sigaction(s, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

Terminal::Terminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios modes;
  if (tcgetattr(fd, &modes) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
  bool first = false;
  {
    SignalsHeld held;
    if (activeTerminal == nullptr) {
      activeTerminal = this;
      first = true;
    }
  }
  if (first) {
    sigaction(SIGTSTP, nullptr, &previousStop);
    sigaction(SIGCONT, nullptr, &previousContinue);
    InstallSignalHandler(SIGTSTP, &Terminal::OnStop);
    InstallSignalHandler(SIGCONT, &Terminal::OnContinue);
  }
  RegisterExitHook(&RestoreHook, this, true);
}

Terminal::~Terminal() {
  if (fd_ < 0) return;
  Restore();
  UnregisterExitHook(&RestoreHook, this);
  if (activeTerminal == this) {
    SignalsHeld held;
    sigaction(SIGTSTP, &previousStop, nullptr);
    sigaction(SIGCONT, &previousContinue, nullptr);
    activeTerminal = nullptr;
  }
  close(fd_);
}

bool Terminal::IsSameTerminal(int fd) const {
  // Ours is the controlling terminal; only that one has our session.
  return fd_ >= 0 && tcgetsid(fd) == getsid(0);
}

// --- Modes. Each step that changes wanted_, applied_ or found_ runs with the signals held,
// or inside a handler, which holds them too.

bool Terminal::InForeground() const {
  const pid_t group = tcgetpgrp(fd_);
  return group >= 0 && group == getpgrp();
}

void Terminal::ApplyMode() {
  if (fd_ < 0 || wanted_ == kTheirs || !InForeground()) return;
  // Their modes are taken afresh each time: a pager may have set its own since.
  if (applied_ == 0 && tcgetattr(fd_, &found_) != 0) return;
  // Raw for single keys and cursor reports: no line editing, no echo, no flow control, Enter
  // as CR. Signals stay (Ctrl-C ends the program, Ctrl-Z stops it) except while the keys are
  // a child's; output processing stays as it was.
  termios ours = found_;
  ours.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  if (wanted_ == kPassThrough) ours.c_lflag &= static_cast<tcflag_t>(~ISIG);
  ours.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
  ours.c_cc[VMIN] = 1;
  ours.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &ours) == 0) applied_ = 1;
}

void Terminal::PutBackModes() {
  if (applied_ == 0) return;
  // SIGTTOU is among the held signals, so this works from the background too.
  tcsetattr(fd_, TCSANOW, &found_);
  applied_ = 0;
}

Terminal::Mode Terminal::EnterMode(Mode mode) {
  SignalsHeld held;
  const Mode previous = wanted_;
  wanted_ = mode;
  if (mode == kTheirs) {
    PutBackModes();
  } else {
    ApplyMode();
  }
  return previous;
}

void Terminal::LeaveMode(Mode previous) {
  EnterMode(previous);
}

void Terminal::Restore() {
  if (fd_ < 0) return;
  SignalsHeld held;
  wanted_ = kTheirs;
  PutBackModes();
  if (coloursSent_ != 0) {
    static const char kResetColours[] = "\x1b[0m";
    [[maybe_unused]] const ssize_t n = write(fd_, kResetColours, sizeof kResetColours - 1);
    coloursSent_ = 0;
  }
}

void Terminal::ReapplyModesAfterStop() {
  ApplyMode();
  continues_ = continues_ + 1;
}

void Terminal::OnStop(int) {
  const int savedErrno = errno;
  Terminal* const terminal = activeTerminal;
  if (terminal != nullptr) {
    const Mode wanted = terminal->wanted_;
    terminal->Restore();
    terminal->wanted_ = wanted;
  }
  // The stop itself, as the default action gives it.
  struct sigaction stop = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours = {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(SIGTSTP);
  // Going on: after a continue, or at once when the stop was discarded (an orphaned group).
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  if (terminal != nullptr) terminal->ReapplyModesAfterStop();
  errno = savedErrno;
}

void Terminal::OnContinue(int) {
  const int savedErrno = errno;
  if (Terminal* const terminal = activeTerminal; terminal != nullptr)
    terminal->ReapplyModesAfterStop();
  errno = savedErrno;
}

bool Terminal::WaitForForeground() {
  while (!InForeground()) {
    if (IsIgnored(SIGTTIN)) return false;
    const sig_atomic_t before = continues_;
    // As the terminal driver stops a reader in the background: the whole group stops.
    kill(0, SIGTTIN);
    if (continues_ == before) return false;
  }
  return true;
}

void Terminal::Suspend() {
  if (fd_ >= 0) beforeSuspend_ = EnterMode(kTheirs);
}

void Terminal::Resume() {
  if (fd_ >= 0) LeaveMode(beforeSuspend_);
}

void Terminal::EnterPassThrough() {
  if (fd_ >= 0) beforePassThrough_ = EnterMode(kPassThrough);
}

void Terminal::LeavePassThrough() {
  if (fd_ >= 0) LeaveMode(beforePassThrough_);
}

std::size_t Terminal::TakeInput(char* buffer, std::size_t capacity) {
  // Only while the modes are ours: from the background a read would stop the program.
  if (fd_ < 0 || applied_ == 0) return 0;
  // The second half of a key already decoded cannot be handed on as the bytes it came from.
  hasScanCode_ = false;
  decoder_ = KeyDecoder{};
  std::size_t n = 0;
  while (n < capacity && (pendingCount_ > 0 || FillPending(0))) {
    buffer[n++] = static_cast<char>(pending_[0]);
    DropPending(0, 1);
  }
  return n;
}

// --- Output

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

// --- Input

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

void Terminal::DropPending(std::uint8_t from, std::uint8_t count) {
  std::memmove(pending_ + from, pending_ + from + count,
               static_cast<std::size_t>(pendingCount_ - from - count));
  pendingCount_ = static_cast<std::uint8_t>(pendingCount_ - count);
}

bool Terminal::QueryCursor(std::uint8_t& column, std::uint8_t& row) {
  if (fd_ < 0 || missedReports_ >= kMaxMissedReports || !InForeground()) return false;
  ModeScope raw(*this, kRaw);
  if (applied_ == 0) return false;  // the report would be echoed, not read
  // The report comes after whatever is queued already; keys typed meanwhile stay queued.
  const std::uint8_t searchFrom = pendingCount_;
  WriteRaw("\x1b[6n");
  const std::int64_t deadline = NowMs() + kReportWaitMs;
  for (;;) {
    // Look for the report among the new bytes: at each ESC, what the bytes from there give.
    for (std::uint8_t i = searchFrom; i < pendingCount_; ++i) {
      if (pending_[i] != 0x1B) continue;
      KeyDecoder decoder;
      KeyEvent event;
      std::uint8_t j = i;
      while (j < pendingCount_ && event.kind == KeyEvent::Kind::kNone) {
        const KeyStep step = decoder.Feed(pending_[j]);
        if (step.taken) ++j;
        event = step.event;
        if (!step.taken || !decoder.InSequence()) break;
      }
      if (event.kind != KeyEvent::Kind::kCursorReport) continue;
      row = event.row;
      column = event.column;
      DropPending(i, static_cast<std::uint8_t>(j - i));
      missedReports_ = 0;
      return true;
    }
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || !FillPending(static_cast<int>(left))) break;
  }
  ++missedReports_;
  return false;
}

std::uint8_t Terminal::ReadKey() {
  if (fd_ < 0) return 0x0D;
  if (hasScanCode_) {
    hasScanCode_ = false;
    return scanCode_;
  }
  ModeScope raw(*this, kRaw);
  // In the background the program stops until it is in the foreground (and raw) again; when
  // no stop can come, there is nobody to answer.
  if (applied_ == 0 && !WaitForForeground()) return 0x0D;
  for (;;) {
    // The rest of a key is waited for only briefly: a lone Escape is told apart by the pause.
    const bool inSequence = decoder_.InSequence();
    KeyEvent event;
    if (pendingCount_ == 0 && !FillPending(inSequence ? kEscapeWaitMs : -1)) {
      if (!inSequence) return 0x0D;  // the terminal is gone: as with none at all
      event = decoder_.Expire();
    } else {
      const KeyStep step = decoder_.Feed(pending_[0]);
      if (step.taken) DropPending(0, 1);
      event = step.event;
    }
    switch (event.kind) {
      case KeyEvent::Kind::kCharacter:
        return event.code;
      case KeyEvent::Kind::kScanCode:
        scanCode_ = event.code;
        hasScanCode_ = true;
        return 0;
      default:
        continue;  // nothing yet, or no key of ours: passed over
    }
  }
}

}  // namespace platform

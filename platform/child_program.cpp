#include "platform/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"
#include "platform/vt_parser.h"

namespace platform {
namespace {

constexpr unsigned short kChildColumns = 80;
constexpr unsigned short kChildRows = 25;

// A child starts as any program started from a shell: signals in their default dispositions
// (ours ignores SIGPIPE, which an exec would pass on) and none blocked.
void ResetSignalsForChild() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// While a child has the keyboard, Ctrl-C and Ctrl-\ are its own: the parent waits them out,
// as a shell's system() does.
class KeyboardSignalsIgnored {
 public:
  KeyboardSignalsIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~KeyboardSignalsIgnored() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
  KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;

 private:
  struct sigaction interrupt_ = {};
  struct sigaction quit_ = {};
};

void WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Writes what fits; a child that reads no keys must not stall us.
void WriteSome(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// What the child's stream does to the screen of the program that runs it.
class ChildScreen {
 public:
  ChildScreen(ScreenDevice& screen, const InterruptVector& fastConsoleOutput, int master)
      : screen_(screen), vector_(fastConsoleOutput), master_(master) {}

  void Character(std::uint8_t c) {
    // Read anew for every character: the vector is whatever is in force at that moment.
    const InterruptVector v = vector_;
    if (v.handler != nullptr) v.handler(v.context, c);
  }

  void Sequence(const VtSequence& s) {
    const int width = screen_.Width();
    const int height = screen_.Height();
    std::uint8_t cx = 1, cy = 1;
    if (!screen_.QueryCursor(cx, cy)) cx = cy = 1;
    const int x = cx, y = cy;
    auto param = [&](int i, int absent) {
      return i < s.count && s.params[i] != 0 ? static_cast<int>(s.params[i]) : absent;
    };
    auto move = [&](int toX, int toY) {
      screen_.MoveCursor(static_cast<std::uint8_t>(std::clamp(toX, 1, width)),
                         static_cast<std::uint8_t>(std::clamp(toY, 1, height)));
    };
    auto fill = [&](int left, int top, int right, int bottom) {
      if (left > right || top > bottom) return;
      screen_.Fill(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(top),
                   static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(bottom),
                   TextCell{' ', attribute_});
    };
    using Kind = VtSequence::Kind;
    switch (s.kind) {
      case Kind::kCursorPosition:
        move(param(1, 1), param(0, 1));
        break;
      case Kind::kCursorUp:
        move(x, y - param(0, 1));
        break;
      case Kind::kCursorDown:
        move(x, y + param(0, 1));
        break;
      case Kind::kCursorRight:
        move(x + param(0, 1), y);
        break;
      case Kind::kCursorLeft:
        move(x - param(0, 1), y);
        break;
      case Kind::kEraseLine:
        switch (param(0, 0)) {
          case 0:
            fill(x, y, width, y);
            break;
          case 1:
            fill(1, y, x, y);
            break;
          case 2:
            fill(1, y, width, y);
            break;
        }
        break;
      case Kind::kEraseDisplay:
        switch (param(0, 0)) {
          case 0:
            fill(x, y, width, y);
            fill(1, y + 1, width, height);
            break;
          case 1:
            fill(1, 1, width, y - 1);
            fill(1, y, x, y);
            break;
          case 2:
          case 3:
            fill(1, 1, width, height);
            break;
        }
        break;
      case Kind::kDeleteLines:
        for (int n = std::min(param(0, 1), height - y + 1); n > 0; --n) {
          screen_.ScrollUp(1, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(width),
                           static_cast<std::uint8_t>(height), attribute_);
        }
        break;
      case Kind::kSelectGraphics:
        SelectGraphics(s);
        break;
      case Kind::kStatusReport:
        if (param(0, 0) == 6) {
          char report[24];
          const int n = std::snprintf(report, sizeof report, "\x1b[%d;%dR", y, x);
          if (n > 0) WriteSome(master_, report, static_cast<std::size_t>(n));
        }
        break;
    }
    screen_.Flush();
  }

 private:
  // The colours of the child's own screen operations (its erasing and line deletes); its
  // characters are written by the fast console output handler in that handler's colours.
  void SelectGraphics(const VtSequence& s) {
    const int count = s.count == 0 ? 1 : s.count;  // no parameter is a reset
    for (int i = 0; i < count; ++i) {
      const int p = s.params[i];
      unsigned fg = attribute_ & 0x0F;
      unsigned bg = (attribute_ >> 4) & 0x0F;
      if (p == 0) {
        fg = 7;
        bg = 0;
      } else if (p == 1) {
        fg |= 8;
      } else if (p == 22) {
        fg &= 7;
      } else if (p >= 30 && p <= 37) {
        fg = (fg & 8) | kPcAnsiColour[p - 30];
      } else if (p == 39) {
        fg = 7;
      } else if (p >= 40 && p <= 47) {
        bg = kPcAnsiColour[p - 40];
      } else if (p == 49) {
        bg = 0;
      } else if (p >= 90 && p <= 97) {
        fg = 8 | kPcAnsiColour[p - 90];
      } else if (p >= 100 && p <= 107) {
        bg = 8 | kPcAnsiColour[p - 100];
      } else if (p == 38 || p == 48) {
        // Extended colours: none of ours; their operands are skipped.
        if (i + 1 < count) i += s.params[i + 1] == 5 ? 2 : s.params[i + 1] == 2 ? 4 : 1;
        continue;
      }
      attribute_ = static_cast<std::uint8_t>((bg << 4) | fg);
    }
  }

  ScreenDevice& screen_;
  const InterruptVector& vector_;
  int master_;
  std::uint8_t attribute_ = 0x07;
};

}  // namespace

void TeletypeOutput(void* context, std::uint8_t al) {
  static_cast<Console*>(context)->Teletype(static_cast<char>(al));
}

bool RunInherited(const std::string& host, char* const* argv, Terminal* terminal) {
  if (terminal != nullptr) terminal->Suspend();
  bool started = false;
  {
    KeyboardSignalsIgnored quiet;
    const pid_t pid = fork();
    if (pid == 0) {
      ResetSignalsForChild();
      execv(host.c_str(), argv);
      _exit(127);
    }
    if (pid > 0) {
      WaitFor(pid);
      started = true;
    }
  }
  if (terminal != nullptr) terminal->Resume();
  return started;
}

bool RunOnPseudoTerminal(const std::string& host, char* const* argv, Console& console,
                         const InterruptVector& fastConsoleOutput) {
  // Raw on the child's side: our programs end their lines with CR LF themselves, and the
  // keys we pass on must arrive as typed.
  // Ctrl-C and Ctrl-\ stay signals there, as DOS checked for Ctrl-C during console output
  // of any program; no other control character means anything.
  termios modes = {};
  cfmakeraw(&modes);
  modes.c_cflag |= CREAD | CS8;
  modes.c_lflag |= ISIG;
  modes.c_cc[VINTR] = 0x03;
  modes.c_cc[VQUIT] = 0x1C;
  cfsetispeed(&modes, B38400);
  cfsetospeed(&modes, B38400);
  winsize size = {};
  size.ws_col = kChildColumns;
  size.ws_row = kChildRows;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &modes, &size) != 0) {
    return RunInherited(host, argv, &console.Keyboard());
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const bool inputIsTerminal = isatty(0) == 1;
  const bool errorsAreTerminal = isatty(2) == 1;

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 1);
    if (inputIsTerminal) dup2(slave, 0);
    if (errorsAreTerminal) dup2(slave, 2);
    if (slave > 2) close(slave);
    close(master);
    ResetSignalsForChild();
    execv(host.c_str(), argv);
    _exit(127);
  }
  close(slave);
  if (pid < 0) {
    close(master);
    return false;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  Terminal& keyboard = console.Keyboard();
  keyboard.EnterPassThrough();
  ChildScreen screen(console.Screen(), fastConsoleOutput, master);
  VtParser parser;
  char keys[256];
  // Keys typed before the child started are its own too.
  if (const std::size_t n = keyboard.TakeInput(keys, sizeof keys); n > 0) {
    WriteSome(master, keys, n);
  }

  bool reaped = false;
  bool keyboardOpen = keyboard.Descriptor() >= 0;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {keyboard.Descriptor(), POLLIN, 0}};
    const int ready = poll(fds, keyboardOpen ? 2 : 1, reaped ? 50 : 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Normally the end is the last holder of the child's side closing it. A child that
      // left something behind that keeps it open ends with the child itself.
      if (reaped) break;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) reaped = true;
      continue;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        parser.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), screen);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // every holder of the child's side has closed it
      }
    }
    if (keyboardOpen && (fds[1].revents & POLLIN) != 0) {
      const std::size_t n = keyboard.TakeInput(keys, sizeof keys);
      if (n > 0) WriteSome(master, keys, n);
    }
    if (keyboardOpen && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      keyboardOpen = false;
    }
  }
  keyboard.LeavePassThrough();
  if (!reaped) WaitFor(pid);
  close(master);
  return true;
}

}  // namespace platform

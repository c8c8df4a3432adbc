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

#include "platform/child_screen.h"
#include "platform/console.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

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

// A descriptor closed when its owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Close(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The child's terminal: 80 x 25, raw on the child's side: our programs end their lines with
// CR LF themselves, and the keys we pass on must arrive as typed. Ctrl-C and Ctrl-\ stay
// signals there, as DOS checked for Ctrl-C during console output of any program; no other
// control character means anything. False when none could be had.
bool OpenChildTerminal(OwnedFd& master, OwnedFd& slave) {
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
  int m = -1, s = -1;
  if (openpty(&m, &s, nullptr, &modes, &size) != 0) return false;
  master.Reset(m);
  slave.Reset(s);
  fcntl(m, F_SETFD, FD_CLOEXEC);
  return true;
}

// The child on that terminal as its controlling one: its output there, and its input and
// errors too where ours are a terminal. Its pid, or -1.
pid_t StartOnChildTerminal(const std::string& host, char* const* argv, int master, int slave) {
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
  return pid;
}

// Until the child's side is closed by every holder (or the child has ended and nothing more
// comes): its stream to the screen, our keys to it.
void PumpChild(pid_t pid, int master, Console& console, const InterruptVector& fastConsoleOutput) {
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  Terminal& keyboard = console.Keyboard();
  keyboard.EnterPassThrough();
  ChildScreen screen(console.Screen(), fastConsoleOutput, master);
  char keys[256];
  // Keys typed before the child started are its own too.
  if (const std::size_t n = keyboard.TakeInput(keys, sizeof keys); n > 0) {
    WriteWhatFits(master, keys, n);
  }

  bool reaped = false;
  bool keyboardOpen = keyboard.Descriptor() >= 0;
  char buffer[4096];
  for (;;) {
    // Stopped and continued (between two children, or while this one waits for a key), the
    // screen is shown again at once, not when the child next writes.
    console.RepaintAfterContinue();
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
        screen.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // every holder of the child's side has closed it
      }
    }
    if (keyboardOpen && (fds[1].revents & POLLIN) != 0) {
      const std::size_t n = keyboard.TakeInput(keys, sizeof keys);
      if (n > 0) WriteWhatFits(master, keys, n);
    }
    if (keyboardOpen && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      keyboardOpen = false;
    }
  }
  keyboard.LeavePassThrough();
  if (!reaped) WaitFor(pid);
}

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
  OwnedFd master, slave;
  if (!OpenChildTerminal(master, slave)) return RunInherited(host, argv, &console.Keyboard());
  const pid_t pid = StartOnChildTerminal(host, argv, master.Get(), slave.Get());
  slave.Close();
  if (pid < 0) return false;
  PumpChild(pid, master.Get(), console, fastConsoleOutput);
  return true;
}

}  // namespace platform

#include "maker/overwrite_question.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "maker/report.h"
#include "maker/unique_fd.h"

namespace vyxa {
namespace {

// The signals whose default action ends or stops the program: before any of them acts, the
// terminal gets its modes back.
constexpr int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                            SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGTSTP, SIGILL,
                            SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV,   SIGSYS,  SIGTRAP};

// What the handlers need while a key is read. One key is read at a time, so one such state.
struct KeyModeState {
  int fd = -1;
  termios theirs{};
  termios ours{};
  struct sigaction previous[NSIG] {};
  bool installed[NSIG]{};
  volatile sig_atomic_t continued = 0;
};
KeyModeState keyMode;

void InstallOurs(int s);

// Their modes back, then the signal as it would have acted without us (the program ends, stops
// or runs whatever handler was there); should the program go on, ours again.
void OnSignal(int s) {
  const int savedErrno = errno;
  tcsetattr(keyMode.fd, TCSANOW, &keyMode.theirs);
  sigaction(s, &keyMode.previous[s], nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, s);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(s);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  InstallOurs(s);
  tcsetattr(keyMode.fd, TCSANOW, &keyMode.ours);
  keyMode.continued = 1;
  errno = savedErrno;
}

void InstallOurs(int s) {
  struct sigaction ours {};
  ours.sa_handler = &OnSignal;
  sigemptyset(&ours.sa_mask);
  for (const int other : kSignals) sigaddset(&ours.sa_mask, other);
  sigaction(s, &ours, nullptr);
}

// The terminal without line editing and echo for as long as it lives, so that one key answers;
// Ctrl-C and Ctrl-Z still act. Every way out puts the modes back: the end of the scope, and
// any signal.
class KeyMode {
 public:
  explicit KeyMode(int fd) {
    if (tcgetattr(fd, &keyMode.theirs) != 0) return;
    keyMode.fd = fd;
    keyMode.ours = keyMode.theirs;
    keyMode.ours.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
    keyMode.ours.c_cc[VMIN] = 1;
    keyMode.ours.c_cc[VTIME] = 0;
    keyMode.continued = 0;
    for (const int s : kSignals) {
      struct sigaction before {};
      sigaction(s, nullptr, &before);
      // A signal the program ignores stays ignored.
      keyMode.installed[s] = (before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_IGN;
      if (!keyMode.installed[s]) continue;
      keyMode.previous[s] = before;
      InstallOurs(s);
    }
    tcsetattr(fd, TCSANOW, &keyMode.ours);
  }
  ~KeyMode() {
    if (keyMode.fd < 0) return;
    tcsetattr(keyMode.fd, TCSANOW, &keyMode.theirs);
    for (const int s : kSignals) {
      if (keyMode.installed[s]) sigaction(s, &keyMode.previous[s], nullptr);
      keyMode.installed[s] = false;
    }
    keyMode.fd = -1;
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
};

bool WriteText(int fd, const std::string& text) {
  std::string error;
  return WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  error);
}

// The bytes that belong to the key begun (an escape sequence, a UTF-8 character): those that
// come within a moment.
void DropRestOfKey(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  while (poll(&p, 1, 50) == 1 && (p.revents & POLLIN) != 0 && read(fd, &c, 1) == 1) {
  }
}

}  // namespace

OverwriteQuestion::Answer OverwriteQuestion::Ask(const std::string& shownPath) {
  if (policy_ == Overwrite::kAlways) return Answer::kReplace;
  if (policy_ == Overwrite::kNever) return Answer::kKeep;
  if (!opened_) {
    // The terminal itself, not standard input, which may be a pipe or the archive's data.
    terminal_ = UniqueFd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    opened_ = true;
  }
  if (!terminal_.valid()) return Answer::kNoTerminal;
  const int fd = terminal_.get();
  const std::string question =
      "vyxa: replace " + Printable(shownPath) + "? [y]es, [n]o, [A]ll, [N]one: ";
  KeyMode keys(fd);
  bool ask = true;
  for (;;) {
    if (ask && !WriteText(fd, question)) break;
    ask = false;
    unsigned char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      // Back from a stop: the question again, where the shell has written over it.
      if (keyMode.continued != 0) {
        keyMode.continued = 0;
        ask = WriteText(fd, "\n");
      }
      continue;
    }
    if (n <= 0 || c == 0x04) break;  // the terminal has gone, or Ctrl-D: no more questions
    // Enter (from the habit of ending an answer with it) is no key to answer.
    if (c == '\n' || c == '\r') continue;
    switch (c) {
      case 'y':
      case 'Y':
        WriteText(fd, "y\n");
        return Answer::kReplace;
      case 'n':
        WriteText(fd, "n\n");
        return Answer::kKeep;
      case 'A':
      case 'a':
        WriteText(fd, "A\n");
        policy_ = Overwrite::kAlways;
        return Answer::kReplace;
      case 'N':
        WriteText(fd, "N\n");
        policy_ = Overwrite::kNever;
        return Answer::kKeep;
      default:
        // Not an answer: asked again.
        if (c == 0x1B || c >= 0x80) DropRestOfKey(fd);
        ask = WriteText(fd, "\n");
        break;
    }
  }
  WriteText(fd, "\n");
  policy_ = Overwrite::kNever;
  return Answer::kKeep;
}

}  // namespace vyxa

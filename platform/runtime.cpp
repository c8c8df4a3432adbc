#include "platform/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>

namespace platform {
namespace {

struct Hook {
  ExitHook hook;
  void* context;
  bool asyncSignalSafe;
};

// The table is changed only with the signals held, so a handler never sees it half moved.
constexpr int kMaxHooks = 8;
Hook hooks[kMaxHooks];
volatile sig_atomic_t hookCount = 0;
volatile sig_atomic_t ending = 0;

// The signals whose handlers touch the terminal or the hooks. SIGTTOU is among them so that
// putting the terminal back never stops the program, even from the background.
constexpr int kHeldSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGABRT,   SIGTSTP, SIGCONT, SIGTTOU,
    SIGUSR1,   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// The ones that end the program here: every signal that someone else sends and whose default
// action ends a program, the real-time ones too (SIGPIPE and SIGXFSZ are ignored instead).
constexpr int kEndingSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,    SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// The ones a fault of the program itself raises. They cannot be held back (a fault while one
// is blocked ends the program on the spot), and a handler that was there before ours, a
// sanitizer's, still gets them once the terminal is put back.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
struct sigaction beforeFault[std::size(kFaultSignals)] = {};

sigset_t HeldSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kHeldSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

void RunHooks(bool fromSignal) {
  for (int i = hookCount - 1; i >= 0; --i) {
    if (hooks[i].hook != nullptr && (!fromSignal || hooks[i].asyncSignalSafe)) {
      hooks[i].hook(hooks[i].context);
    }
  }
}

bool WasIgnored(int s) {
  struct sigaction old = {};
  return sigaction(s, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
         old.sa_handler == SIG_IGN;
}

// Ends the program by signal s as its default action would, so that whoever waits for it
// sees that signal.
[[noreturn]] void EndBySignal(int s) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(s, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, s);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(s);
  _exit(128 + s);
}

// Ctrl-C ends the program with exit code 255, as the DOS run-time's break handler did; the
// other signals that end a program end it as themselves. The terminal is put back first,
// whatever the program was doing: the restore hooks can run any number of times.
extern "C" void OnSignal(int signalNumber) {
  RunHooks(true);
  if (signalNumber == SIGINT) _exit(255);
  EndBySignal(signalNumber);
}

// A fault signal: the terminal back, then the action that was there before ours. A fault
// proper comes again as the faulting instruction runs again; one that was sent is sent again.
extern "C" void OnFault(int signalNumber, siginfo_t* info, void*) {
  RunHooks(true);
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (kFaultSignals[i] != signalNumber) continue;
    sigaction(signalNumber, &beforeFault[i], nullptr);
    const bool again = signalNumber == SIGSEGV || signalNumber == SIGBUS ||
                       signalNumber == SIGFPE || signalNumber == SIGILL;
    if (again && info != nullptr && info->si_code > 0) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    break;
  }
  // The handler before ours let the program go on: end it as the default action would.
  EndBySignal(signalNumber);
}

// Room for the fault handler where the fault is the stack's own end.
alignas(16) char faultStack[64 * 1024];

void InstallFaultHandlers() {
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours = {};
    ours.ss_sp = faultStack;
    ours.ss_size = sizeof faultStack;
    sigaltstack(&ours, nullptr);
  }
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    const int s = kFaultSignals[i];
    if (WasIgnored(s)) continue;
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    action.sa_mask = HeldSet();
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(s, &action, &beforeFault[i]);
  }
}

std::terminate_handler previousTerminate = nullptr;

// An exception nobody caught: the terminal is put back before the report and the abort.
void OnTerminate() {
  {
    SignalsHeld held;
    RunHooks(true);
  }
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

SignalsHeld::SignalsHeld() {
  const sigset_t set = HeldSet();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void InstallSignalHandler(int s, void (*handler)(int)) {
  // SIGABRT and SIGCONT are never the user's choice to ignore; the others may be.
  if (s != SIGABRT && s != SIGCONT && WasIgnored(s)) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = HeldSet();
  action.sa_flags = SA_RESTART;
  sigaction(s, &action, nullptr);
}

void StartUpRuntime() {
  // A program started with a standard handle closed would get that handle for the first file
  // it opens, and then write its own text into that file (or read its input from it): each
  // closed one is opened on /dev/null first. In order, so each open takes the handle itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  for (const int s : kEndingSignals) InstallSignalHandler(s, OnSignal);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) InstallSignalHandler(s, OnSignal);
  InstallFaultHandlers();
  previousTerminate = std::set_terminate(OnTerminate);
  // A closed pipe on standard output is a failed write, reported as such; a write past the
  // file-size limit comes back short, which is a full disk.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void RegisterExitHook(ExitHook hook, void* context, bool asyncSignalSafe) {
  SignalsHeld held;
  const int n = hookCount;
  if (n >= kMaxHooks) return;
  hooks[n] = {hook, context, asyncSignalSafe};
  hookCount = n + 1;
}

void UnregisterExitHook(ExitHook hook, void* context) {
  SignalsHeld held;
  const int n = hookCount;
  for (int i = 0; i < n; ++i) {
    if (hooks[i].hook == hook && hooks[i].context == context) {
      for (int j = i; j + 1 < n; ++j) hooks[j] = hooks[j + 1];
      hookCount = n - 1;
      return;
    }
  }
}

bool Ending() {
  return ending != 0;
}

void EndProgram(int exitCode) {
  static volatile sig_atomic_t inEnd = 0;
  if (inEnd != 0 || ending != 0) _exit(exitCode & 0xFF);
  inEnd = 1;
  // The hooks run before the program counts as ending, so that a failing final flush of
  // standard output is still a run-time error.
  RunHooks(false);
  ending = 1;
  std::exit(exitCode & 0xFF);
}

void RunError(int code) {
  const bool wasEnding = ending != 0;
  // Set first, so that a hook that fails now writes what it can instead of ending again.
  ending = 1;
  if (!wasEnding) RunHooks(false);
  char line[40];
  const int n = std::snprintf(line, sizeof line, "Runtime error %d\r\n", code);
  if (n > 0 && write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) != n) {
    // Standard output itself failed; say it where it can still be seen.
    [[maybe_unused]] auto ignored = write(STDERR_FILENO, line, static_cast<std::size_t>(n));
  }
  if (wasEnding) _exit(code & 0xFF);
  std::exit(code & 0xFF);
}

}  // namespace platform

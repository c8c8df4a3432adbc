#include "platform/runtime.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

struct Hook {
  ExitHook hook;
  void* context;
  bool asyncSignalSafe;
};

constexpr int kMaxHooks = 8;
Hook hooks[kMaxHooks];
std::atomic<int> hookCount{0};
std::atomic<bool> ending{false};

void RunHooks(bool fromSignal) {
  for (int i = hookCount.load() - 1; i >= 0; --i) {
    if (hooks[i].hook != nullptr && (!fromSignal || hooks[i].asyncSignalSafe)) {
      hooks[i].hook(hooks[i].context);
    }
  }
}

// Ctrl-C ends the program with exit code 255, as the DOS run-time's break handler did; other
// terminating signals put the terminal back too.
extern "C" void OnSignal(int signalNumber) {
  if (!ending.exchange(true)) RunHooks(true);
  _exit(signalNumber == SIGINT ? 255 : 128 + signalNumber);
}

}  // namespace

void StartUpRuntime() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);
  // A closed pipe on standard output is a failed write, reported as such; a write past the
  // file-size limit comes back short, which is a full disk.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void RegisterExitHook(ExitHook hook, void* context, bool asyncSignalSafe) {
  const int n = hookCount.load();
  if (n >= kMaxHooks) return;
  hooks[n] = {hook, context, asyncSignalSafe};
  hookCount.store(n + 1);
}

void UnregisterExitHook(ExitHook hook, void* context) {
  const int n = hookCount.load();
  for (int i = 0; i < n; ++i) {
    if (hooks[i].hook == hook && hooks[i].context == context) {
      for (int j = i; j + 1 < n; ++j) hooks[j] = hooks[j + 1];
      hookCount.store(n - 1);
      return;
    }
  }
}

bool Ending() {
  return ending.load();
}

void EndProgram(int exitCode) {
  static std::atomic<bool> inEnd{false};
  if (inEnd.exchange(true) || ending.load()) _exit(exitCode & 0xFF);
  // The hooks run before the program counts as ending, so that a failing final flush of
  // standard output is still a run-time error.
  RunHooks(false);
  ending.store(true);
  std::exit(exitCode & 0xFF);
}

void RunError(int code) {
  const bool wasEnding = ending.exchange(true);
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

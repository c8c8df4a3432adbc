// Process-level start-up and every way out: normal end, run-time error, Ctrl-C, the other
// signals that end a program, an uncaught exception.
// Whatever owns something that must be put back (the terminal mode, buffered standard output)
// registers a hook; every way out runs the hooks, the last registered first.
#pragma once

#include <signal.h>

namespace platform {

using ExitHook = void (*)(void* context);

// Opens /dev/null on any of the standard handles 0 to 2 that is closed, then installs the
// Ctrl-C handler (exit code 255) and, for every other signal whose default action ends a
// program, a handler that restores the terminal and then ends the program by that signal (a
// fault goes on to whatever handler was there before, a sanitizer's). Runs first.
// A signal that the program was started with ignored stays ignored (nohup, a background job
// of a shell without job control). A file-size limit makes a write come back short (a full
// disk) instead of ending the program.
void StartUpRuntime();

// Holds back, for as long as it lives, every signal whose handler reads what the terminal
// layer and the hooks keep: a step that changes that state is never seen half done.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Installs handler for signal s unless s was ignored when the program started, with every
// signal of SignalsHeld held while it runs. For the terminal layer's stop and continue.
void InstallSignalHandler(int s, void (*handler)(int));

// Flush-and-restore work to do on every way out. At most a handful are registered. A hook that
// is async-signal-safe (terminal mode restore) also runs when a signal ends the program.
void RegisterExitHook(ExitHook hook, void* context, bool asyncSignalSafe = false);
void UnregisterExitHook(ExitHook hook, void* context);

// Ends the program: runs the hooks (flush standard output, restore the terminal), then exits.
[[noreturn]] void EndProgram(int exitCode);

// A run-time error: prints the line "Runtime error N" and ends with exit code N.
[[noreturn]] void RunError(int code);

// True once the program is on its way out (hooks must then not fail loudly).
bool Ending();

}  // namespace platform

// Process-level start-up and every way out: normal end, run-time error, Ctrl-C.
// Whatever owns something that must be put back (the terminal mode, buffered standard output)
// registers a hook; every way out runs the hooks, the last registered first.
#pragma once

namespace platform {

using ExitHook = void (*)(void* context);

// Installs the Ctrl-C handler (exit code 255) and the handlers that restore the terminal.
void StartUpRuntime();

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

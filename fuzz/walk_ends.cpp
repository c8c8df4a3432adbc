// platform::EndProgram and platform::RunError, as the walk target and its replay test are linked
// (-Wl,--wrap=<mangled name>): each end is thrown as a ProgramEnd. The wrapped names are those
// of `void platform::EndProgram(int)` and `void platform::RunError(int)`.
#include "fuzz/walk_ends.h"

extern "C" {

[[noreturn]] void __wrap__ZN8platform10EndProgramEi(int exitCode) {
  throw vyxfuzz::ProgramEnd{exitCode, false};
}

[[noreturn]] void __wrap__ZN8platform8RunErrorEi(int code) {
  throw vyxfuzz::ProgramEnd{code, true};
}

}  // extern "C"

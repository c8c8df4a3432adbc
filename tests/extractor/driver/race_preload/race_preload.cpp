// A file that appears between the existence test and the create, on cue: preloaded into the
// extractor (LD_PRELOAD), this library wraps openat. The first create-new (O_CREAT | O_EXCL)
// of the host name that VYX_RACE_NAME gives finds that a file of the name has just been
// written, holding VYX_RACE_BYTES, as another program could have written it in that moment.
// Every other call goes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenAt = int (*)(int, const char*, int, ...);

OpenAt RealOpenAt() {
  static OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  return real;
}

bool raced = false;

int RacingOpenAt(int directory, const char* path, int flags, mode_t mode) {
  const char* name = std::getenv("VYX_RACE_NAME");
  if (!raced && name != nullptr && (flags & O_CREAT) && (flags & O_EXCL) &&
      std::strcmp(path, name) == 0) {
    raced = true;
    const int other = RealOpenAt()(directory, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (other >= 0) {
      const char* bytes = std::getenv("VYX_RACE_BYTES");
      if (bytes != nullptr) {
        [[maybe_unused]] const ssize_t n = write(other, bytes, std::strlen(bytes));
      }
      close(other);
    }
  }
  return RealOpenAt()(directory, path, flags, mode);
}

// As the C library reads it: a mode follows only for a create.
bool TakesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

extern "C" {

int openat(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  return RacingOpenAt(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  return RacingOpenAt(directory, path, flags, mode);
}

}  // extern "C"

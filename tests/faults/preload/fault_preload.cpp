// A fault for the tests to inject, loaded into a built program with LD_PRELOAD. It is built
// only with the tests and never linked into a program.
//
// VYX_FAULT=CALL:NAME:SKIP:ERROR makes the calls CALL on the file whose last path component
// is NAME fail with errno ERROR, after the first SKIP of them have gone through:
//   read, write    the transfer fails
//   close          the descriptor is closed, then the close reports the error, as a file
//                  system that writes back late does
//   seek           lseek to a position from the start fails (the position query still works)
//   create         an open with O_CREAT of that name fails
// ERROR is EIO, ENOSPC, EROFS, EACCES or a number. Other files, and every call while VYX_FAULT
// is unset, pass through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Call { kNone, kRead, kWrite, kClose, kSeek, kCreate };

struct Fault {
  Call call = Call::kNone;
  char name[256] = {};
  long skip = 0;
  int error = EIO;
};

int ErrorNumber(const char* text) {
  const struct {
    const char* name;
    int value;
  } known[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS}, {"EACCES", EACCES}};
  for (const auto& k : known) {
    if (std::strcmp(text, k.name) == 0) return k.value;
  }
  return std::atoi(text);
}

// Parsed once, on the first call that asks; getenv is safe this early.
const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    const char* spec = std::getenv("VYX_FAULT");
    if (spec == nullptr) return f;
    char call[16] = {}, error[16] = {};
    if (std::sscanf(spec, "%15[^:]:%255[^:]:%ld:%15s", call, f.name, &f.skip, error) != 4) {
      return f;
    }
    const struct {
      const char* name;
      Call value;
    } calls[] = {{"read", Call::kRead},
                 {"write", Call::kWrite},
                 {"close", Call::kClose},
                 {"seek", Call::kSeek},
                 {"create", Call::kCreate}};
    for (const auto& c : calls) {
      if (std::strcmp(call, c.name) == 0) f.call = c.value;
    }
    f.error = ErrorNumber(error);
    return f;
  }();
  return fault;
}

std::atomic<long> matched{0};

bool LastComponentIs(const char* path, const char* name) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

bool FdIsTheFile(int fd, const char* name) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return LastComponentIs(target, name);
}

// True when this call is the one to fail; counts the matching calls.
bool Strikes(Call call, int fd, const char* path) {
  const Fault& f = TheFault();
  if (f.call != call) return false;
  const bool same = path != nullptr ? LastComponentIs(path, f.name) : FdIsTheFile(fd, f.name);
  return same && matched.fetch_add(1) >= f.skip;
}

template <class F>
F Next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

// An open that would create the file of the fault fails.
bool CreateFails(const char* path, int flags) {
  if ((flags & O_CREAT) == 0 || !Strikes(Call::kCreate, -1, path)) return false;
  errno = TheFault().error;
  return true;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  using Fn = ssize_t (*)(int, void*, size_t);
  static Fn real = Next<Fn>("read");
  if (Strikes(Call::kRead, fd, nullptr)) {
    errno = TheFault().error;
    return -1;
  }
  return real(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  using Fn = ssize_t (*)(int, const void*, size_t);
  static Fn real = Next<Fn>("write");
  if (Strikes(Call::kWrite, fd, nullptr)) {
    errno = TheFault().error;
    return -1;
  }
  return real(fd, buffer, count);
}

int close(int fd) {
  using Fn = int (*)(int);
  static Fn real = Next<Fn>("close");
  const bool strikes = Strikes(Call::kClose, fd, nullptr);
  const int result = real(fd);
  if (strikes && result == 0) {
    errno = TheFault().error;
    return -1;
  }
  return result;
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
  using Fn = off_t (*)(int, off_t, int);
  static Fn real = Next<Fn>("lseek");
  if (whence == SEEK_SET && Strikes(Call::kSeek, fd, nullptr)) {
    errno = TheFault().error;
    return -1;
  }
  return real(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
  using Fn = off64_t (*)(int, off64_t, int);
  static Fn real = Next<Fn>("lseek64");
  if (whence == SEEK_SET && Strikes(Call::kSeek, fd, nullptr)) {
    errno = TheFault().error;
    return -1;
  }
  return real(fd, offset, whence);
}

int open(const char* path, int flags, ...) {
  static OpenFn real = Next<OpenFn>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return CreateFails(path, flags) ? -1 : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static OpenFn real = Next<OpenFn>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return CreateFails(path, flags) ? -1 : real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static OpenAtFn real = Next<OpenAtFn>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return CreateFails(path, flags) ? -1 : real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static OpenAtFn real = Next<OpenAtFn>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return CreateFails(path, flags) ? -1 : real(dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

}  // extern "C"

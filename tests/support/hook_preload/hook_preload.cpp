// Moments made certain for the tests, loaded into a built program with LD_PRELOAD; built only
// with the tests and never linked into a program. Each part is off unless its variable is set.
//
// VYX_HOOK=CALL:PATTERN:ACTION:ARGUMENTS   once, at the first call CALL whose last path
//     component matches PATTERN (fnmatch), ACTION is done, then the call goes on:
//   CALL     create   an open or openat with O_CREAT
//            unlink   an unlink, or an unlinkat of a file
//            access   an access (a program about to be run is looked at so)
//   ACTION   link:TARGET           a symbolic link to TARGET planted at the call's own name
//            file:NAME:BYTES       a file NAME holding BYTES made beside the call's name
//            swap:DIR:AWAY:TARGET  the directory DIR renamed to AWAY, a link to TARGET at DIR
//            hold:FIFO             the call waits until the test opens the FIFO for writing
//   as another program could have done in that moment (or, holding, as if the program took
//   that long). With VYX_HOOK_DONE=FILE set, FILE is made once the action is done (before a
//   hold): the test's proof that the moment came. VYX_HOOK_NTH=N: the Nth such call instead.
// VYX_HOOK_LAST=NAME   the program of that name takes LD_PRELOAD out of its environment as it
//     starts: the programs it runs (a shell script standing in for one) run without the library.
// VYX_DISK=DIR:BYTES   a disk that fills: the files below DIR share BYTES of room, taken as a
//     write makes a file longer and given back as one is cut shorter or, unnamed, closed; a
//     write past it comes back short, the next fails with ENOSPC.
// VYX_COUNT=CALL:NAME:FILE   the calls CALL (read: read and pread; write: write and pwrite) on
//     the file whose last path component is NAME, counted in the first 8 bytes of FILE (made
//     by the test, 8 bytes long), which stays right however the program ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class F>
F Next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

OpenAtFn RealOpenAt() {
  static const OpenAtFn real = Next<OpenAtFn>("openat");
  return real;
}

const char* LastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Splits `text` at its colons into at most `count` fields (the last keeps any further colon).
int Fields(char* text, char** field, int count) {
  int n = 0;
  char* at = text;
  while (n < count) {
    field[n++] = at;
    if (n == count) break;
    char* colon = std::strchr(at, ':');
    if (colon == nullptr) break;
    *colon = '\0';
    at = colon + 1;
  }
  return n;
}

// The path the descriptor is open on ("... (deleted)" for an unnamed file); false if none.
bool PathOf(int fd, char (&target)[PATH_MAX]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return true;
}

// ---- VYX_HOOK ----

enum class HookCall { kNone, kCreate, kUnlink, kAccess };

struct Hook {
  HookCall call = HookCall::kNone;
  char buffer[3 * PATH_MAX] = {};
  char* field[6] = {};  // call, pattern, action, up to three arguments
  int fields = 0;
  long nth = 1;  // which matching call
};

Hook& TheHook() {
  static Hook hook = [] {
    Hook h;
    const char* setting = std::getenv("VYX_HOOK");
    if (setting == nullptr || std::strlen(setting) >= sizeof h.buffer) return h;
    std::strcpy(h.buffer, setting);
    h.fields = Fields(h.buffer, h.field, 6);
    if (h.fields < 4) return h;
    if (std::strcmp(h.field[0], "create") == 0) h.call = HookCall::kCreate;
    if (std::strcmp(h.field[0], "unlink") == 0) h.call = HookCall::kUnlink;
    if (std::strcmp(h.field[0], "access") == 0) h.call = HookCall::kAccess;
    if (const char* nth = std::getenv("VYX_HOOK_NTH"); nth != nullptr) h.nth = std::atol(nth);
    return h;
  }();
  return hook;
}

std::atomic<long> hookCalls{0};

void MarkDone() {
  if (const char* done = std::getenv("VYX_HOOK_DONE"); done != nullptr) {
    const int fd = RealOpenAt()(AT_FDCWD, done, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
}

// Opening a FIFO for reading waits for its writer; a signal handled meanwhile (a stop and a
// continue) goes on waiting.
void Hold(const char* fifo) {
  int fd;
  do {
    fd = RealOpenAt()(AT_FDCWD, fifo, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) close(fd);
}

void Act(const Hook& h, int directory, const char* path) {
  const char* action = h.field[2];
  if (std::strcmp(action, "link") == 0) {
    [[maybe_unused]] const int made = symlinkat(h.field[3], directory, path);
  } else if (std::strcmp(action, "file") == 0 && h.fields >= 5) {
    // NAME in the directory of the call's path.
    char beside[PATH_MAX];
    const int keep = static_cast<int>(LastComponent(path) - path);
    std::snprintf(beside, sizeof beside, "%.*s%s", keep, path, h.field[3]);
    const int fd = RealOpenAt()(directory, beside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      static const WriteFn write = Next<WriteFn>("write");
      [[maybe_unused]] const ssize_t n = write(fd, h.field[4], std::strlen(h.field[4]));
      close(fd);
    }
  } else if (std::strcmp(action, "swap") == 0 && h.fields >= 6) {
    if (rename(h.field[3], h.field[4]) == 0) {
      [[maybe_unused]] const int made = symlink(h.field[5], h.field[3]);
    }
  }
}

void MaybeHook(HookCall call, int directory, const char* path) {
  Hook& h = TheHook();
  if (h.call != call || hookCalls.load() >= h.nth) return;
  if (fnmatch(h.field[1], LastComponent(path), FNM_PERIOD) != 0) return;
  if (hookCalls.fetch_add(1) + 1 != h.nth) return;
  const int savedErrno = errno;
  if (std::strcmp(h.field[2], "hold") == 0) {
    MarkDone();
    Hold(h.field[3]);
  } else {
    Act(h, directory, path);
    MarkDone();
  }
  errno = savedErrno;
}

__attribute__((constructor)) void LastPreloaded() {
  const char* last = std::getenv("VYX_HOOK_LAST");
  if (last != nullptr && std::strcmp(LastComponent(program_invocation_name), last) == 0) {
    unsetenv("LD_PRELOAD");
  }
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

// ---- VYX_DISK ----

struct Disk {
  bool on = false;
  char below[PATH_MAX] = {};  // DIR with a slash after it
  std::size_t belowLength = 0;
  std::atomic<long long> room{0};
};

Disk& TheDisk() {
  static Disk disk;
  static const bool parsed = [] {
    const char* setting = std::getenv("VYX_DISK");
    if (setting == nullptr) return true;
    const char* colon = std::strrchr(setting, ':');
    if (colon == nullptr || colon - setting + 2 > static_cast<long>(sizeof disk.below)) return true;
    std::snprintf(disk.below, sizeof disk.below, "%.*s/", static_cast<int>(colon - setting),
                  setting);
    disk.belowLength = std::strlen(disk.below);
    disk.room = std::atoll(colon + 1);
    disk.on = true;
    return true;
  }();
  (void)parsed;
  return disk;
}

// Whether fd is a regular file below the disk's directory; its status in st.
bool OnTheDisk(int fd, struct stat& st) {
  const Disk& d = TheDisk();
  if (!d.on || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char path[PATH_MAX];
  return PathOf(fd, path) && std::strncmp(path, d.below, d.belowLength) == 0;
}

// How many of `count` bytes at `at` (-1: the file's position) a write to fd may put down, or
// -1 with errno ENOSPC. Only what makes a file on the disk longer takes room.
ssize_t Room(int fd, off_t at, size_t count) {
  struct stat st {};
  if (count == 0 || !OnTheDisk(fd, st)) return static_cast<ssize_t>(count);
  if (at < 0) at = (fcntl(fd, F_GETFL) & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
  const long long end = static_cast<long long>(at) + static_cast<long long>(count);
  const long long growth = end - st.st_size;
  if (at < 0 || growth <= 0) return static_cast<ssize_t>(count);
  Disk& d = TheDisk();
  long long left = d.room.load();
  long long take = 0;
  do {
    take = left < growth ? left : growth;
  } while (take > 0 && !d.room.compare_exchange_weak(left, left - take));
  const long long allowed = static_cast<long long>(count) - (growth - take);
  if (allowed <= 0) {
    if (take > 0) d.room += take;
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(allowed);
}

// Room given back: a file cut shorter, an unnamed (or unlinked) file closed.
void Free(long long bytes) {
  if (bytes > 0) TheDisk().room += bytes;
}

// ---- VYX_COUNT ----

enum class CountCall { kNone, kRead, kWrite };

struct Counter {
  CountCall call = CountCall::kNone;
  char name[256] = {};
  std::atomic<std::uint64_t>* count = nullptr;
};

const Counter& TheCounter() {
  static const Counter counter = [] {
    Counter c;
    const char* setting = std::getenv("VYX_COUNT");
    if (setting == nullptr) return c;
    char buffer[PATH_MAX + 300];
    if (std::strlen(setting) >= sizeof buffer) return c;
    std::strcpy(buffer, setting);
    char* field[3];
    if (Fields(buffer, field, 3) != 3 || std::strlen(field[1]) >= sizeof c.name) return c;
    const int fd = RealOpenAt()(AT_FDCWD, field[2], O_RDWR | O_CLOEXEC);
    if (fd < 0) return c;
    void* mapped = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return c;
    static_assert(sizeof(std::atomic<std::uint64_t>) == sizeof(std::uint64_t));
    c.count = static_cast<std::atomic<std::uint64_t>*>(mapped);
    std::strcpy(c.name, field[1]);
    if (std::strcmp(field[0], "read") == 0) c.call = CountCall::kRead;
    if (std::strcmp(field[0], "write") == 0) c.call = CountCall::kWrite;
    return c;
  }();
  return counter;
}

void Count(CountCall call, int fd) {
  const Counter& c = TheCounter();
  if (c.call != call) return;
  char path[PATH_MAX];
  if (PathOf(fd, path) && std::strcmp(LastComponent(path), c.name) == 0) c.count->fetch_add(1);
}

ssize_t WriteThrough(int fd, off_t at, size_t count, auto&& write) {
  Count(CountCall::kWrite, fd);
  const ssize_t room = Room(fd, at, count);
  return room < 0 ? -1 : write(static_cast<size_t>(room));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const OpenFn real = Next<OpenFn>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (flags & O_CREAT) MaybeHook(HookCall::kCreate, AT_FDCWD, path);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const OpenFn real = Next<OpenFn>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (flags & O_CREAT) MaybeHook(HookCall::kCreate, AT_FDCWD, path);
  return real(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (flags & O_CREAT) MaybeHook(HookCall::kCreate, directory, path);
  return RealOpenAt()(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  static const OpenAtFn real = Next<OpenAtFn>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (flags & O_CREAT) MaybeHook(HookCall::kCreate, directory, path);
  return real(directory, path, flags, mode);
}

int unlink(const char* path) {
  using Fn = int (*)(const char*);
  static const Fn real = Next<Fn>("unlink");
  MaybeHook(HookCall::kUnlink, AT_FDCWD, path);
  return real(path);
}

int unlinkat(int directory, const char* path, int flags) {
  using Fn = int (*)(int, const char*, int);
  static const Fn real = Next<Fn>("unlinkat");
  if ((flags & AT_REMOVEDIR) == 0) MaybeHook(HookCall::kUnlink, directory, path);
  return real(directory, path, flags);
}

int access(const char* path, int mode) {
  using Fn = int (*)(const char*, int);
  static const Fn real = Next<Fn>("access");
  MaybeHook(HookCall::kAccess, AT_FDCWD, path);
  return real(path, mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static const WriteFn real = Next<WriteFn>("write");
  return WriteThrough(fd, -1, count, [&](size_t n) { return real(fd, buffer, n); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  static const PwriteFn real = Next<PwriteFn>("pwrite");
  return WriteThrough(fd, at, count, [&](size_t n) { return real(fd, buffer, n, at); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t at) {
  static const PwriteFn real = Next<PwriteFn>("pwrite64");
  return WriteThrough(fd, at, count, [&](size_t n) { return real(fd, buffer, n, at); });
}

int ftruncate(int fd, off_t length) {
  using Fn = int (*)(int, off_t);
  static const Fn real = Next<Fn>("ftruncate");
  struct stat st {};
  const bool on = OnTheDisk(fd, st);
  const int result = real(fd, length);
  if (on && result == 0) Free(static_cast<long long>(st.st_size) - length);
  return result;
}

int ftruncate64(int fd, off_t length) {
  return ftruncate(fd, length);
}

int close(int fd) {
  using Fn = int (*)(int);
  static const Fn real = Next<Fn>("close");
  struct stat st {};
  const bool unnamed = OnTheDisk(fd, st) && st.st_nlink == 0;
  const int result = real(fd);
  if (unnamed) Free(st.st_size);
  return result;
}

ssize_t read(int fd, void* buffer, size_t count) {
  static const ReadFn real = Next<ReadFn>("read");
  Count(CountCall::kRead, fd);
  return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  static const PreadFn real = Next<PreadFn>("pread");
  Count(CountCall::kRead, fd);
  return real(fd, buffer, count, at);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t at) {
  static const PreadFn real = Next<PreadFn>("pread64");
  Count(CountCall::kRead, fd);
  return real(fd, buffer, count, at);
}

}  // extern "C"

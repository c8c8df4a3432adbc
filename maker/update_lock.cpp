#include "maker/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/host_files.h"

namespace vyxa {
namespace host = platform::host;
namespace {

// As the kernel resolves: past 40 links a name is taken for a loop.
constexpr int kMostLinks = 40;
// A name that changes under every look is given up on rather than chased for ever.
constexpr int kMostTries = 1000;

struct Split {
  std::string directory;
  std::string leaf;
};

Split SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The name a path leads to once the symbolic links that it ends in are followed, each target
// relative to the directory the link lies in. Directories on the way are the system's to
// resolve; only the last component matters for where the rename lands.
int FollowLinks(std::string path, std::string& resolved) {
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = path;
      return 0;
    }
    std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 2);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= target.size()) continue;  // grew meanwhile: look again
    const std::string to(target.data(), static_cast<std::size_t>(n));
    path = to.front() == '/' ? to : SplitPath(path).directory + "/" + to;
  }
  return ELOOP;
}

// The stand-in of a name that has no file yet: short whatever the name's length, so that it
// fits wherever the name does.
std::string StandInName(const std::string& leaf) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : leaf) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, ".vyxa-%016llx.lock", static_cast<unsigned long long>(hash));
  return text;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return host::FileIdentity::Of(a) == host::FileIdentity::Of(b);
}

// flock, waiting as long as it takes; waited is called when that passes a second. Polled
// rather than blocked in, so that the note comes on time without a timer signal.
bool WaitForLock(int fd, const std::function<void()>& waited) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool told = false;
  long delay = 1'000'000;  // nanoseconds, doubled up to 50 ms
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (!told && Clock::now() - start >= std::chrono::seconds(1)) {
      told = true;
      waited();
    }
    const timespec pause{0, delay};
    nanosleep(&pause, nullptr);
    delay = std::min(delay * 2, 50'000'000L);
  }
}

}  // namespace

UpdateLock::~UpdateLock() {
  Release();
}

void UpdateLock::Release() {
  if (standIn_.valid()) {
    // Removed while still held: a run that waits for it finds its name gone and starts over.
    unlinkat(directory_.get(), standInName_.c_str(), 0);
    standInCleanup_.Forget();
    standIn_.Reset();
  }
  file_.Reset();
  existed_ = false;
}

bool UpdateLock::Acquire(const std::string& name, const std::function<void()>& waiting,
                         std::string& error) {
  // Said once a run, however many files it waits for in turn.
  bool told = false;
  const std::function<void()> waited = [&] {
    if (!told && waiting) waiting();
    told = true;
  };
  for (int attempt = 0; attempt < kMostTries; ++attempt) {
    Release();
    if (const int why = FollowLinks(name, path_); why != 0) {
      error = std::strerror(why);
      return false;
    }
    Split split = SplitPath(path_);
    if (split.leaf.empty() || split.leaf == "." || split.leaf == "..") {
      error = std::strerror(EISDIR);
      return false;
    }
    leaf_ = std::move(split.leaf);
    if (const int why = host::OpenStart(split.directory, directory_); why != 0) {
      error = split.directory + ": " + std::strerror(why);
      return false;
    }
    standInName_ = StandInName(leaf_);
    const Taken taken = LockFile(waited, error);
    if (taken == Taken::kHeld) return true;
    if (taken == Taken::kFailed) return false;
  }
  error = "the name keeps changing";
  return false;
}

UpdateLock::Taken UpdateLock::LockFile(const std::function<void()>& waited, std::string& error) {
  struct stat st {};
  if (const int why = host::StatAt(directory_.get(), leaf_, st); why != 0) {
    if (why == ENOENT) return LockStandIn(waited, error);
    error = std::strerror(why);
    return Taken::kFailed;
  }
  if (S_ISLNK(st.st_mode)) return Taken::kAgain;  // made a link since it was followed
  // Anything but a file is refused by the caller before it writes: nothing to lock.
  if (!S_ISREG(st.st_mode)) {
    existed_ = true;
    lockedStat_ = st;
    return Taken::kHeld;
  }
  const int fd = openat(directory_.get(), leaf_.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return Taken::kAgain;
    error = std::strerror(errno);
    return Taken::kFailed;
  }
  file_.Reset(fd);
  if (!WaitForLock(fd, waited)) {
    error = std::strerror(errno);
    return Taken::kFailed;
  }
  // Still the file the name leads to, or another run renamed a new archive there meanwhile.
  struct stat held {};
  struct stat now {};
  if (fstat(fd, &held) != 0 || host::StatAt(directory_.get(), leaf_, now) != 0 ||
      !SameFile(held, now)) {
    return Taken::kAgain;
  }
  existed_ = true;
  lockedStat_ = held;
  return Taken::kHeld;
}

UpdateLock::Taken UpdateLock::LockStandIn(const std::function<void()>& waited,
                                          std::string& error) {
  const int dir = directory_.get();
  const char* name = standInName_.c_str();
  int fd = openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  int why = fd < 0 ? errno : 0;
  // Made by another user, and so not ours to write: reading is enough to lock it. (Where
  // there is none, the directory is not ours to write, and no archive can be made there.)
  if (fd < 0 && why == EACCES) {
    fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) why = errno;
  }
  if (fd < 0) {
    if (why == ENOENT) return Taken::kAgain;  // the directory's entry went meanwhile
    error = std::strerror(why);
    return Taken::kFailed;
  }
  standIn_.Reset(fd);
  struct stat held {};
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    standIn_.Reset();  // not ours to remove
    error = standInName_ + ", which holds the new archive's name, is no plain file";
    return Taken::kFailed;
  }
  if (!WaitForLock(fd, waited)) {
    error = std::strerror(errno);
    standIn_.Reset();
    return Taken::kFailed;
  }
  struct stat now {};
  if (host::StatAt(dir, standInName_, now) != 0 || !SameFile(held, now)) {
    standIn_.Reset();  // removed by the run that held it: another one may be in its place
    return Taken::kAgain;
  }
  {
    const SignalBlock block;
    standInCleanup_.Register(dir, name);
  }
  // The archive may have come meanwhile, made by the run that held the stand-in: that file is
  // the one to lock.
  struct stat target {};
  if (const int seen = host::StatAt(dir, leaf_, target); seen != ENOENT) {
    Release();
    if (seen == 0) return Taken::kAgain;
    error = std::strerror(seen);
    return Taken::kFailed;
  }
  return Taken::kHeld;
}

std::optional<struct stat> UpdateLock::standIn() const {
  struct stat st {};
  if (!standIn_.valid() || fstat(standIn_.get(), &st) != 0) return std::nullopt;
  return st;
}

bool UpdateLock::StillHolds() const {
  struct stat now {};
  const int why = host::StatAt(directory_.get(), leaf_, now);
  if (existed()) return why == 0 && SameFile(now, lockedStat_);
  return why == ENOENT;
}

}  // namespace vyxa

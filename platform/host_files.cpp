#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace platform::host {
namespace {

bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

int OpenDirectoryAt(int at, const char* name, int follow) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | follow);
#endif
  return fd;
}

bool IsLinkAt(int directory, const char* leaf) {
  struct stat st;
  return fstatat(directory, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

void ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenStart(const std::string& path, UniqueFd& directory) {
  const int fd = OpenDirectoryAt(AT_FDCWD, path.c_str(), 0);
  if (fd < 0) return errno;
  directory.Reset(fd);
  return 0;
}

int EnterDirectory(UniqueFd& directory, const std::string& name) {
  const char* step = name.c_str();
  struct stat st;
  if (fstatat(directory.get(), step, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  const int next = OpenDirectoryAt(directory.get(), step, O_NOFOLLOW);
  if (next < 0) {
    const int error = errno;
    // Replaced by a link since it was looked at: still a link on the way.
    return IsLinkAt(directory.get(), step) ? ELOOP : error;
  }
  directory.Reset(next);
  return 0;
}

int WalkTo(const std::string& start, std::span<const std::string> components, Place& place) {
  place.leaf.clear();
  if (const int error = OpenStart(start, place.directory); error != 0) return error;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (const int error = EnterDirectory(place.directory, components[i]); error != 0) return error;
  }
  if (!components.empty()) place.leaf = components.back();
  return 0;
}

int StatAt(int directory, const std::string& leaf, struct stat& st) {
  return fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int CreateNewAt(int directory, const std::string& leaf, UniqueFd& file, mode_t mode) {
  // O_EXCL refuses whatever has the name, and never follows a link there.
  const int fd =
      openat(directory, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  file.Reset(fd);
  return 0;
}

int ReplaceAt(int directory, const std::string& leaf, UniqueFd& file, unsigned rules,
              const FileIdentity* keep) {
  const char* name = leaf.c_str();
  // Each round looks at what is there now; a name that keeps changing under us is refused.
  for (int round = 0; round < 4; ++round) {
    struct stat st;
    if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      const int error = CreateNewAt(directory, leaf, file);
      if (error != EEXIST) return error;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if ((rules & kKeepReadOnly) && IsReadOnly(st)) return EACCES;
    if (keep != nullptr && FileIdentity::Of(st) == *keep) return ETXTBSY;
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
      // The link goes, never what it points to; a file with other names keeps its bytes there.
      if (unlinkat(directory, name, 0) != 0 && errno != ENOENT) return errno;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return EPERM;  // a pipe, a socket, a device
    // Opened first and cut only once the open file is known to be that plain file: a name
    // swapped meanwhile for a link or another name of some file outside is never cut.
    const int fd = openat(directory, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;
      return errno == ENXIO ? EPERM : errno;
    }
    UniqueFd opened(fd);
    struct stat now {};
    if (fstat(fd, &now) != 0) return errno;
    if (keep != nullptr && FileIdentity::Of(now) == *keep) return ETXTBSY;
    if (!S_ISREG(now.st_mode) ||
        ((rules & kKeepReadOnly) && IsReadOnly(now))) {
      return EPERM;
    }
    if (now.st_nlink > 1) continue;
    if (ftruncate(fd, 0) != 0) return errno;
    ClearNonBlocking(fd);
    file = std::move(opened);
    return 0;
  }
  return EBUSY;
}

int OpenExistingAt(int directory, const std::string& leaf, UniqueFd& file, unsigned rules) {
  const char* name = leaf.c_str();
  struct stat st;
  if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EPERM;
  if ((rules & kKeepReadOnly) && IsReadOnly(st)) return EACCES;
  if (st.st_nlink > 1) return EMLINK;
  const int fd = openat(directory, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENXIO ? EPERM : errno;
  UniqueFd opened(fd);
  // The file opened must be the one looked at: a name swapped meanwhile is not written.
  struct stat now {};
  if (fstat(fd, &now) != 0) return errno;
  if (!(FileIdentity::Of(now) == FileIdentity::Of(st)) || !S_ISREG(now.st_mode)) return EBUSY;
  if ((rules & kKeepReadOnly) && IsReadOnly(now)) return EACCES;
  if (now.st_nlink > 1) return EMLINK;
  ClearNonBlocking(fd);
  file = std::move(opened);
  return 0;
}

int RemoveFileAt(int directory, const std::string& leaf, unsigned rules) {
  struct stat st;
  if (fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if ((rules & kKeepReadOnly) && IsReadOnly(st)) return EACCES;
  return unlinkat(directory, leaf.c_str(), 0) == 0 ? 0 : errno;
}

int RemoveDirectoryAt(int directory, const std::string& leaf) {
  if (unlinkat(directory, leaf.c_str(), AT_REMOVEDIR) == 0) return 0;
  return errno == EEXIST ? ENOTEMPTY : errno;
}

int MakeDirectoryAt(int directory, const std::string& leaf, mode_t mode) {
  // mkdirat never follows: a link of the name, even a dangling one, leaves EEXIST.
  return mkdirat(directory, leaf.c_str(), mode) == 0 ? 0 : errno;
}

int RenameAt(int fromDirectory, const std::string& from, int toDirectory, const std::string& to,
             bool replace) {
  if (replace) {
    return renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()) == 0 ? 0 : errno;
  }
#ifdef RENAME_NOREPLACE
  if (renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // A file system without the flag: a second name made only where none is, then the first
  // one removed (for files; a directory cannot have two names).
  if (linkat(fromDirectory, from.c_str(), toDirectory, to.c_str(), 0) != 0) return errno;
  return unlinkat(fromDirectory, from.c_str(), 0) == 0 ? 0 : errno;
}

int ChangeModeAt(int directory, const std::string& leaf, mode_t mode) {
  struct stat st;
  if (fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return 0;
  if (st.st_nlink > 1) return EMLINK;
  if (fchmodat(directory, leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  if (IsLinkAt(directory, leaf.c_str())) return ELOOP;
  // A C library that cannot change a mode without following: the file opened first, then its
  // mode changed through the descriptor.
  const int fd = openat(directory, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  UniqueFd opened(fd);
  return fchmod(fd, mode) == 0 ? 0 : errno;
}

int RemoveTreeAt(int directory, const std::string& leaf, std::span<const FileIdentity> keep) {
  int first = 0;
  auto note = [&first](int error) {
    if (first == 0) first = error;
  };
  auto kept = [keep](int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 &&
           std::find(keep.begin(), keep.end(), FileIdentity::Of(st)) != keep.end();
  };
  // An entry that is no directory (a file, a link itself) goes with one unlink; a directory is
  // opened without following and pushed, and removed once its walk is done.
  struct Frame {
    DIR* listing;
    std::string name;  // in the directory below which it was found
    bool removedSome;
    int passes;
  };
  std::vector<Frame> stack;
  // Returns false when the entry is a directory that could be opened and was pushed.
  auto removeOrPush = [&](int at, const std::string& name) {
    struct stat st;
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno);
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) note(errno);
      return;
    }
    const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // Swapped for a link or a file since it was looked at: that is what goes.
      if (error == ENOTDIR || error == ELOOP) {
        if (unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) note(errno);
      } else if (error != ENOENT) {
        note(error);
      }
      return;
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      note(errno);
      close(fd);
      return;
    }
    stack.push_back({listing, name, false, 0});
  };

  struct stat st;
  if (fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  removeOrPush(directory, leaf);
  while (!stack.empty()) {
    Frame& top = stack.back();
    errno = 0;
    const dirent* entry = readdir(top.listing);
    if (entry != nullptr) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      top.removedSome = true;
      removeOrPush(dirfd(top.listing), name);  // may grow the stack: top is not used after it
      continue;
    }
    if (errno != 0) note(errno);
    // Entries removed while the listing was read may hide others from it: one more look.
    if (errno == 0 && top.removedSome && top.passes < 2) {
      top.removedSome = false;
      ++top.passes;
      rewinddir(top.listing);
      continue;
    }
    const bool keepIt = kept(dirfd(top.listing));
    closedir(top.listing);
    const std::string name = std::move(top.name);
    stack.pop_back();
    const int parent = stack.empty() ? directory : dirfd(stack.back().listing);
    if (keepIt) {
      note(EBUSY);
    } else if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note(errno == EEXIST ? ENOTEMPTY : errno);
    }
  }
  return first;
}

}  // namespace platform::host

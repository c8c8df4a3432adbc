#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>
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

// --- Mount points. A lookup crosses a mount point as it goes, links or no links: lstat of a
// name where a file or a directory is mounted (a bind mount, as containers plant them) shows
// what is mounted there, from outside, never the entry below it. Such a name is told by the
// host's mount-root attribute; where the host has none, by the mount it is on against its
// directory's (mount ids; the device alone where there are none, which misses a bind mount
// of the same file system).

#if defined(STATX_ATTR_MOUNT_ROOT) && defined(STATX_MNT_ID)
#define VYX_HOST_STATX 1
#endif

// The mount an entry is on: its id where the host gives one, and its device.
struct MountOf {
  bool byId = false;
  std::uint64_t id = 0;
  dev_t device = 0;
};

int MountOfDirectory(int directory, MountOf& mount) {
#ifdef VYX_HOST_STATX
  struct statx x {};
  if (statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) == 0) {
    mount = {(x.stx_mask & STATX_MNT_ID) != 0, x.stx_mnt_id,
             makedev(x.stx_dev_major, x.stx_dev_minor)};
    return 0;
  }
  if (errno != ENOSYS) return errno;
#endif
  struct stat st;
  if (fstat(directory, &st) != 0) return errno;
  mount = {false, 0, st.st_dev};
  return 0;
}

// What name in at is (at itself for ""), as lstat sees it, and whether it is a mount's root:
// one statx where the host says so itself; else its mount against top's, or against that of
// directory (the one that holds it) where no top is given.
int Look(int at, const char* name, struct stat& st, bool& mountRoot, int directory,
         const MountOf* top = nullptr) {
  MountOf here;
  bool looked = false;
#ifdef VYX_HOST_STATX
  struct statx x {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(at, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &x) == 0) {
    st = {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    if (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
      mountRoot = (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
      return 0;
    }
    here = {(x.stx_mask & STATX_MNT_ID) != 0, x.stx_mnt_id, st.st_dev};
    looked = true;
  } else if (errno != ENOSYS) {
    return errno;
  }
#endif
  if (!looked) {
    if (*name == '\0' ? fstat(at, &st) != 0 : fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    here = {false, 0, st.st_dev};
  }
  MountOf holder;
  if (top == nullptr) {
    if (MountOfDirectory(directory, holder) != 0) {
      mountRoot = true;  // unknown: not written through
      return 0;
    }
    top = &holder;
  }
  mountRoot = here.byId && top->byId ? here.id != top->id : here.device != top->device;
  return 0;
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
  // The open itself refuses what is no directory (ENOTDIR) and never follows a link; only a
  // failure asks what the name is, so that a link is told as one whatever the open said.
  const int next = OpenDirectoryAt(directory.get(), step, O_NOFOLLOW);
  if (next < 0) {
    const int error = errno;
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
    bool mountRoot = false;
    if (const int error = Look(directory, name, st, mountRoot, directory); error != 0) {
      if (error != ENOENT) return error;
      const int created = CreateNewAt(directory, leaf, file);
      if (created != EEXIST) return created;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // What is mounted there comes from outside, and a mount point cannot go as a link goes.
    if (mountRoot) return EXDEV;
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
    // A file mounted there since the look is caught on the open file.
    if (const int error = Look(fd, "", now, mountRoot, directory); error != 0) return error;
    if (mountRoot) return EXDEV;
    if (keep != nullptr && FileIdentity::Of(now) == *keep) return ETXTBSY;
    if (!S_ISREG(now.st_mode) || ((rules & kKeepReadOnly) && IsReadOnly(now))) {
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
  bool mountRoot = false;
  if (const int error = Look(directory, name, st, mountRoot, directory); error != 0) return error;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (mountRoot) return EXDEV;
  if (!S_ISREG(st.st_mode)) return EPERM;
  if ((rules & kKeepReadOnly) && IsReadOnly(st)) return EACCES;
  if (st.st_nlink > 1) return EMLINK;
  const int fd = openat(directory, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENXIO ? EPERM : errno;
  UniqueFd opened(fd);
  // The file opened must be the one looked at: a name swapped meanwhile is not written, nor
  // one mounted there meanwhile.
  struct stat now {};
  if (const int error = Look(fd, "", now, mountRoot, directory); error != 0) return error;
  if (mountRoot) return EXDEV;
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
  bool mountRoot = false;
  if (const int error = Look(directory, leaf.c_str(), st, mountRoot, directory); error != 0) {
    return error;
  }
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (mountRoot) return EXDEV;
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
  if (const int error = Look(fd, "", st, mountRoot, directory); error != 0) return error;
  if (mountRoot) return EXDEV;
  return fchmod(fd, mode) == 0 ? 0 : errno;
}

namespace {

// Listings a tree's removal keeps open at once: deeper down, the oldest are closed and opened
// again on the way back up, so that a tree of any depth needs no more descriptors than these.
constexpr std::size_t kOpenListings = 16;

struct CloseListing {
  void operator()(DIR* listing) const { closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

}  // namespace

int RemoveTreeAt(int directory, const std::string& leaf, std::span<const FileIdentity> keep,
                 std::vector<std::string>* left) {
  int first = 0;
  auto note = [&first](int error) {
    if (first == 0) first = error;
  };
  // A directory being emptied. What it failed to remove is remembered by name and passed over
  // from then on, so that nothing is walked twice: not by another pass over its listing, nor
  // by its listing read from the start again once reopened.
  struct Frame {
    std::string name;  // in the directory above
    FileIdentity identity;
    Listing listing;  // closed while deeper directories hold the descriptors
    std::unordered_set<std::string> failed;
    bool removedSome = false;  // in this pass over the listing
    int passes = 0;
  };
  std::vector<Frame> stack;
  std::size_t open = 0;  // listings open: always those of the deepest frames
  std::size_t limit = kOpenListings;
  MountOf mount;  // the tree's: a directory on another one is never entered

  // A name below the top, host names joined by '/'; empty for the top itself.
  auto pathOf = [&stack](const std::string& name) {
    if (stack.empty()) return std::string();
    std::string path;
    for (std::size_t i = 1; i < stack.size(); ++i) path += stack[i].name + '/';
    return path + name;
  };
  // A mount point stays as it is, and what is mounted there is not entered.
  auto leave = [&](const std::string& name) {
    note(EXDEV);
    if (left != nullptr) left->push_back(pathOf(name));
  };
  auto closeOldest = [&] {
    if (open <= 1) return false;
    stack[stack.size() - open].listing.reset();
    --open;
    return true;
  };

  enum class Outcome { kGone, kRemoved, kFailed, kEntered };
  // An entry in the deepest frame, or the top itself (no frame yet): an entry that is no
  // directory (a file, a link itself) goes with one unlink; a directory is opened without
  // following and pushed, and removed once its walk is done.
  auto visit = [&](int at, const std::string& name) {
    const MountOf* tree = stack.empty() ? nullptr : &mount;
    struct stat st;
    bool mountRoot = false;
    if (const int error = Look(at, name.c_str(), st, mountRoot, at, tree); error != 0) {
      if (error == ENOENT) return Outcome::kGone;
      note(error);
      return Outcome::kFailed;
    }
    if (mountRoot) {
      leave(name);
      return Outcome::kFailed;
    }
    auto unlinkIt = [&] {
      if (unlinkat(at, name.c_str(), 0) == 0) return Outcome::kRemoved;
      if (errno == ENOENT) return Outcome::kGone;
      if (errno == EBUSY) {  // mounted there since the look
        leave(name);
      } else {
        note(errno);
      }
      return Outcome::kFailed;
    };
    if (!S_ISDIR(st.st_mode)) return unlinkIt();
    int fd;
    while ((fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0 &&
           (errno == EMFILE || errno == ENFILE) && closeOldest()) {
      limit = open + 1;  // what the host has room for
    }
    if (fd < 0) {
      const int error = errno;
      // Swapped for a link or a file since it was looked at: that is what goes.
      if (error == ENOTDIR || error == ELOOP) return unlinkIt();
      if (error == ENOENT) return Outcome::kGone;
      note(error);
      return Outcome::kFailed;
    }
    UniqueFd opened(fd);
    // A directory mounted there since the look is caught on the open one.
    if (const int error = Look(fd, "", st, mountRoot, at, tree); error != 0) {
      note(error);
      return Outcome::kFailed;
    }
    if (mountRoot) {
      leave(name);
      return Outcome::kFailed;
    }
    if (tree == nullptr) {
      if (const int error = MountOfDirectory(fd, mount); error != 0) {
        note(error);
        return Outcome::kFailed;
      }
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      note(errno);
      return Outcome::kFailed;
    }
    opened.Release();
    stack.push_back({name, FileIdentity::Of(st), Listing(listing), {}, false, 0});
    ++open;
    while (open > limit && closeOldest()) {
    }
    return Outcome::kEntered;
  };

  switch (visit(directory, leaf)) {
    case Outcome::kGone:
      return ENOENT;
    case Outcome::kRemoved:
      return 0;
    case Outcome::kFailed:
      return first;
    case Outcome::kEntered:
      break;
  }
  std::string name;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    errno = 0;
    const dirent* entry = readdir(frame.listing.get());
    if (entry != nullptr) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      name.assign(entry->d_name);
      if (!frame.failed.empty() && frame.failed.count(name) != 0) continue;
      // May push a frame: frame is used only where none was pushed.
      switch (visit(dirfd(frame.listing.get()), name)) {
        case Outcome::kRemoved:
          frame.removedSome = true;
          break;
        case Outcome::kFailed:
          frame.failed.insert(name);
          break;
        case Outcome::kGone:
        case Outcome::kEntered:
          break;
      }
      continue;
    }
    if (errno != 0) {
      note(errno);
    } else if (frame.removedSome && frame.passes < 2) {
      // Entries removed while the listing was read may hide others from it: one more look.
      frame.removedSome = false;
      ++frame.passes;
      rewinddir(frame.listing.get());
      continue;
    }
    // Done: it goes from the directory above, whose listing is opened again through ".." where
    // it was closed, and used only while it is still the directory that was left.
    int parent = directory;
    if (stack.size() > 1) {
      Frame& above = stack[stack.size() - 2];
      if (!above.listing) {
        const int fd = openat(dirfd(frame.listing.get()), "..",
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          note(errno);
          return first;
        }
        UniqueFd reopened(fd);
        struct stat st;
        if (fstat(fd, &st) != 0) {
          note(errno);
          return first;
        }
        if (!(FileIdentity::Of(st) == above.identity)) {
          note(ESTALE);  // moved meanwhile: the walk ends here
          return first;
        }
        DIR* listing = fdopendir(fd);
        if (listing == nullptr) {
          note(errno);
          return first;
        }
        reopened.Release();
        above.listing.reset(listing);
        ++open;
      }
      parent = dirfd(above.listing.get());
    }
    const bool kept = std::find(keep.begin(), keep.end(), frame.identity) != keep.end();
    const bool stays = kept || !frame.failed.empty();
    name = std::move(frame.name);
    stack.pop_back();  // its listing closed
    --open;
    Outcome outcome = Outcome::kFailed;
    if (kept) {
      note(EBUSY);
    } else if (stays) {
      // What stays below it is already told.
    } else if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
      outcome = Outcome::kRemoved;
    } else if (errno == ENOENT) {
      outcome = Outcome::kGone;
    } else if (errno == EBUSY) {
      leave(name);  // mounted there meanwhile
    } else if (errno == ENOTDIR) {
      // Swapped for a link or a file while it was emptied: the walk went on in the directory
      // it held, wherever that now lies; what has the name goes as any such entry does.
      note(ENOTDIR);
      if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) outcome = Outcome::kRemoved;
    } else {
      note(errno == EEXIST ? ENOTEMPTY : errno);
    }
    if (stack.empty()) break;
    if (outcome == Outcome::kRemoved) stack.back().removedSome = true;
    if (outcome == Outcome::kFailed) stack.back().failed.insert(name);
  }
  return first;
}

}  // namespace platform::host

// Host files reached for a change without following a symbolic link: every write, create,
// truncate, append, rename and delete, every directory made or removed.
//
// A path below a starting directory (a drive's root, a directory the user named; it may itself
// be reached through links) is walked one component at a time from directory descriptors, each
// opened with O_NOFOLLOW, and the last step is made relative to the directory that holds it.
// A link met on the way is refused. A link that is the last component is itself the file: a
// delete removes the link, a replace replaces it, and nothing is ever written through it.
// A mount point that is the last component (a file or a directory bind-mounted there, as
// containers plant them) is to these steps what a link is: what is mounted there comes from
// outside and is never written, nor its mode changed, nor a tree below it removed; unlike a
// link it cannot be removed or replaced either. A mount point on the way is crossed as any
// directory is. Reads may follow links and need none of this.
//
// POSIX and the standard library only (with Linux's statx where there is one, to tell a mount
// point), and no state: any program can use it.
//
// Every operation returns 0 or an errno value. ELOOP always means a symbolic link that the
// operation would have had to follow: one on the way, or one where an append would go. EXDEV
// always means a mount point, as the last component or below a tree being removed, where the
// operation would have had to write or remove what is mounted there. The host itself refuses
// to delete or rename a mount point (EBUSY).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

namespace platform::host {

// A descriptor with one owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Two names are the same file when device and inode agree.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  static FileIdentity Of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// --- The walk.

// Opens a directory to start from; links in its path are followed.
int OpenStart(const std::string& path, UniqueFd& directory);
// Moves directory one step down, to its entry name: ELOOP when that is a link (never followed),
// ENOTDIR when it is no directory, ENOENT when nothing has the name. A directory that may be
// searched but not read still serves as a step where the host has descriptors for that.
int EnterDirectory(UniqueFd& directory, const std::string& name);

// The directory that holds a path's last component, open, and that component's host name
// (empty when the path is the starting directory itself).
struct Place {
  UniqueFd directory;
  std::string leaf;
};
// From start through components (host names as they are): every component but the last is
// entered with EnterDirectory.
int WalkTo(const std::string& start, std::span<const std::string> components, Place& place);

// --- The last step, relative to the directory that holds it; the leaf is never followed.

// Rules a caller may add to a write or a delete.
enum Rules : unsigned {
  kNoRules = 0,
  // A plain file without its owner's write bit is kept (EACCES), even from the superuser.
  kKeepReadOnly = 1,
};

// What is there, as lstat sees it.
int StatAt(int directory, const std::string& leaf, struct stat& st);
// A new file where nothing is: EEXIST when anything is there, a link included (its target is
// not created).
int CreateNewAt(int directory, const std::string& leaf, UniqueFd& file, mode_t mode = 0666);
// A file to write from its start, whatever file was there: a link, or a file with other names
// (hard links), is removed first and a new file made, so that no other name sees the new
// bytes; a plain file with one name is cut to length 0. EISDIR for a directory, EPERM for
// anything that is no file (a pipe is never opened), EBUSY when the name keeps changing, EXDEV
// for a file mounted there (also one mounted between the look and the open).
// ETXTBSY when the file there, by any of its names, is keep: a file the caller reads and must
// not see cut.
int ReplaceAt(int directory, const std::string& leaf, UniqueFd& file, unsigned rules = kNoRules,
              const FileIdentity* keep = nullptr);
// An existing plain file opened for reading and writing, to add to: ELOOP for a link (only its
// target could be written), EMLINK for a file with other names (they would see the bytes),
// EXDEV for a file mounted there, EISDIR, EPERM as above, ENOENT when nothing is there.
int OpenExistingAt(int directory, const std::string& leaf, UniqueFd& file,
                   unsigned rules = kNoRules);
// Removes a file, or a link itself: EISDIR for a directory, EBUSY for a mount point.
int RemoveFileAt(int directory, const std::string& leaf, unsigned rules = kNoRules);
// Removes an empty directory: ENOTDIR for a link or a file, ENOTEMPTY when it holds anything,
// EBUSY for a mount point.
int RemoveDirectoryAt(int directory, const std::string& leaf);
int MakeDirectoryAt(int directory, const std::string& leaf, mode_t mode = 0777);
// Gives from the name to: replace false leaves anything that has that name as it is (EEXIST);
// replace true replaces a file or a link there, itself. EBUSY when either is a mount point.
int RenameAt(int fromDirectory, const std::string& from, int toDirectory, const std::string& to,
             bool replace);
// The permission bits of a plain file (a directory keeps its own: 0); ELOOP for a link, EMLINK
// for a file with other names (they would see the change), EXDEV for a mount point.
int ChangeModeAt(int directory, const std::string& leaf, mode_t mode);
// Removes a file, a link itself, or a directory with everything below it, by descriptors all
// the way down: a directory swapped for a link while the walk runs is removed as a link, never
// entered, and every entry goes by its host name, whatever its bytes. A directory among keep
// is emptied but stays (EBUSY). A mount point, the top itself included, is neither entered nor
// removed (EXDEV): its path below the top (host names joined by '/', empty for the top) is
// added to left when given. The first error is returned; the walk goes on past it, and walks
// each directory once, whatever stays in it. At most a few listings are open at once, whatever
// the depth: one closed on the way down is opened again through ".." and used only if it is
// still the directory that was left; where it is not, the walk ends there (ESTALE).
int RemoveTreeAt(int directory, const std::string& leaf, std::span<const FileIdentity> keep = {},
                 std::vector<std::string>* left = nullptr);

}  // namespace platform::host

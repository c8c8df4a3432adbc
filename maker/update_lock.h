// One update of an archive at a time. An update reads the old archive, writes the new one under
// a temporary name and renames it over the old; two at once would each rename over the other's
// result and one run's entries would be lost. So an update holds the archive from before it
// reads it until its rename: an advisory lock (flock) on the archive file itself, held by
// whoever has it open, released by the system however the holder ends, so none is ever stale.
//
// The lock belongs to a file, not to its name: after a lock was taken, the name is checked to
// still lead to the file locked, and a run that waited while another renamed a new archive into
// place takes the lock again, on that one. A name where nothing is yet (a new archive) has no
// file to lock: a small empty file beside it, named from the archive's name, stands in, locked
// the same way and removed by whoever holds it when done; a run ended by SIGKILL leaves only
// that empty file, which the next run of the name takes over and removes.
//
// A name that is a symbolic link is followed to the file it leads to, so that the archive there
// is updated and the link stays a link.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "maker/signal_cleanup.h"
#include "maker/unique_fd.h"

namespace vyxa {

class UpdateLock {
 public:
  UpdateLock() = default;
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // Waits until this run alone updates the archive that name leads to; waiting is called once
  // when that has taken a second. false with error when the name cannot be reached or locked.
  bool Acquire(const std::string& name, const std::function<void()>& waiting,
               std::string& error);

  int directory() const { return directory_.get(); }  // the directory that holds the archive
  const std::string& leaf() const { return leaf_; }    // its name there, no link
  const std::string& path() const { return path_; }    // both as one path, links resolved
  // What was there when the lock was taken: a file (locked itself), or nothing.
  bool existed() const { return existed_; }
  const struct stat& locked() const { return lockedStat_; }  // what was there, when it existed
  // The stand-in this run holds for a new archive's name, so that no walk takes it as an input.
  std::optional<struct stat> standIn() const;

  // Whether the name still leads to what was locked (the same file, or still nothing): an
  // update renames over it only then.
  bool StillHolds() const;

 private:
  enum class Taken { kHeld, kAgain, kFailed };
  Taken LockFile(const std::function<void()>& waited, std::string& error);
  Taken LockStandIn(const std::function<void()>& waited, std::string& error);
  void Release();

  UniqueFd directory_;
  std::string leaf_;
  std::string path_;
  bool existed_ = false;
  UniqueFd file_;     // the archive, locked
  UniqueFd standIn_;  // the stand-in of a new archive, locked
  std::string standInName_;
  TemporaryFile standInCleanup_;
  struct stat lockedStat_ {};
};

}  // namespace vyxa

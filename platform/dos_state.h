// The DOS layer's own state, shared by its source files.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"
#include "platform/host_files.h"
#include "platform/name_cache.h"

namespace platform {

// A DOS path folded by text: its drive and its components from the root.
struct FoldedPath {
  char drive = 'C';
  std::vector<std::string> components;  // code page 437, never "." or ".."
};

class Console;

struct DosState {
  DosSettings settings;
  std::vector<std::string> params;  // code page 437
  ResultCode result = 0;
  char currentDrive = 'C';
  bool workingDirectoryMapped = true;  // false: no mapped drive holds the host's
  std::array<std::vector<std::string>, 26> currentDirs;  // per drive, components from the root
  // The same directories by their host names, as they are (a name with no code page 437 form
  // included); they stand for currentDirs while both have the same length.
  std::array<std::vector<std::string>, 26> hostDirs;

  // What directories hold, for names that match only with case folded; Resolve and the walk
  // below a directory look there, the creates below a directory keep it current.
  mutable NameCache names;

  std::array<InterruptVector, 256> vectors{};
  std::array<InterruptVector, 256> savedVectors{};
  Console* console = nullptr;  // the console children's output goes to, when one is attached

  std::uint32_t poolParagraphs = 0;
  std::uint32_t usedParagraphs = 0;
  struct Block {
    void* address;
    std::uint32_t paragraphs;
  };
  std::vector<Block> blocks;

  // The first error stays until it is read.
  void SetResult(ResultCode code) {
    if (result == 0) result = code;
  }
  bool HasDrive(char drive) const {
    return drive >= 'A' && drive <= 'Z' && !settings.driveRoots[drive - 'A'].empty();
  }
  FoldedPath Fold(std::string_view dosPath, std::size_t limit) const;
  // Maps a folded path to the host, matching existing names case-insensitively. False when
  // the drive does not exist. For reads: the path it gives may pass through links.
  bool Resolve(const FoldedPath& path, std::string& host) const;
  // The host name in an open directory for a code page 437 component: the exact one when it
  // exists, else the first in byte order that matches with case folded, else the name as
  // given (a new file gets it). Resolve chooses the same way.
  std::string HostNameIn(int directory, const std::string& component) const;
  // For every change: the directory that holds a folded path's last component, reached from
  // its drive's root (which may be a link) with no symbolic link followed below it, and that
  // component's host name (empty for the root itself). 0; 3 for a missing drive, or a
  // directory on the way that is missing or no directory; 5 for a link on the way.
  ResultCode PlaceOf(const FoldedPath& path, host::Place& place) const;
  // What each drive's current directory is, by device and inode.
  std::vector<host::FileIdentity> CurrentDirectories() const;
};

// Helpers of the directory services (dos_paths.cpp), shared with the search (dos_search.cpp).
// A directory's entries in byte order of their host names, with their code page 437 forms.
struct HostEntry {
  std::string host;
  std::string dos;
};
std::vector<HostEntry> ListDirectory(const std::string& directory);
// DOS wildcards of a last component against a code page 437 name, case folded.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// 10h, 01h or 20h, as find-first and the file attributes show an entry.
std::uint8_t AttributeOf(const struct stat& st);
// A name that does not exist: file not found when its directory does, else path not found.
ResultCode MissingCode(const std::string& host);

}  // namespace platform

// Which case-folded names host directories hold, so that looking up a name that is not there
// costs the same however many files the directory has, instead of a listing per lookup.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// 32-bit fingerprints of the folded code page 437 forms of a directory's names. A fingerprint
// that is absent proves that no name matches; one that is present (a real match or, rarely, a
// collision) sends the caller to the listing, which alone knows the host names. Names are not
// kept, so a directory of 100,000 files costs half a megabyte, not several.
class FoldedNameSet {
 public:
  void Clear();
  void Add(std::uint32_t fingerprint);
  bool MayHold(std::uint32_t fingerprint) const;

 private:
  void Grow();
  std::size_t Home(std::uint32_t fingerprint) const;
  std::vector<std::uint32_t> slots_;  // 0: empty; 2 to the power bits_ in size
  unsigned bits_ = 0;
  std::size_t used_ = 0;
};

std::uint32_t FoldedFingerprint(std::string_view cp437Name);

// A directory's state as stat shows it: a create, delete or rename in it changes its
// modification and change times; the change time cannot be set back by anyone.
struct DirectoryStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  static DirectoryStamp Of(const struct stat& st);
  bool SameDirectory(const DirectoryStamp& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const DirectoryStamp& other) const;
};

// The folded names of the few directories looked in last, each valid while its stamp is.
class NameCache {
 public:
  // The host name in the open directory that matches the code page 437 component with case
  // folded, the first in byte order when several do; false when none does.
  bool FindFolded(int directory, std::string_view component, std::string& host);
  // This layer has just created hostName in the directory: when the cache held the directory
  // as it was just before, it now holds it as it is.
  void NoteCreated(int directory, std::string_view hostName);

 private:
  struct Entry {
    DirectoryStamp stamp;
    FoldedNameSet names;
    std::uint64_t lastUse = 0;
  };
  Entry* Current(int directory);
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
};

// The whole listing's choice, as the cache's fallback and the test's oracle: the first host
// name in byte order whose code page 437 form matches with case folded.
bool ScanFolded(int directory, std::string_view component, std::string& host);

}  // namespace platform

// The folded names of directories looked in, valid while the directory's stamp is.
#include "platform/name_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/cp437.h"
#include "platform/short_string.h"

namespace platform {
namespace {

// Enough for the output directory and a few directories of stored names at once.
constexpr std::size_t kDirectories = 4;

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  }
  return true;
}

// Calls f(hostName, cp437Name) for each entry that has a code page 437 form.
template <typename F>
bool ForEachName(int directory, F&& f) {
  const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return false;
  }
  std::string dos;
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    dos.clear();
    if (Utf8ToCp437(name, dos)) f(std::string_view(name), std::string_view(dos));
  }
  closedir(dir);
  return true;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::uint32_t FoldedFingerprint(std::string_view cp437Name) {
  std::uint32_t h = 2166136261u;
  for (const char c : cp437Name) {
    h = (h ^ static_cast<std::uint8_t>(UpCase(c))) * 16777619u;
  }
  return h == 0 ? 1 : h;  // 0 marks an empty slot
}

void FoldedNameSet::Clear() {
  slots_.clear();
  bits_ = 0;
  used_ = 0;
}

// The top bits of a multiplicative mix, so that fingerprints close together (or sharing their
// low bits) do not pile up in one run of slots.
std::size_t FoldedNameSet::Home(std::uint32_t fingerprint) const {
  return (fingerprint * 2654435769u) >> (32 - bits_);
}

void FoldedNameSet::Grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  bits_ = old.empty() ? 6 : bits_ + 1;
  slots_.assign(std::size_t{1} << bits_, 0);
  used_ = 0;
  for (const std::uint32_t f : old) {
    if (f != 0) Add(f);
  }
}

void FoldedNameSet::Add(std::uint32_t fingerprint) {
  // At most four fifths full, so that a probe meets an empty slot soon.
  if (5 * (used_ + 1) > 4 * slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(fingerprint);; i = (i + 1) & mask) {
    if (slots_[i] == fingerprint) return;
    if (slots_[i] == 0) {
      slots_[i] = fingerprint;
      ++used_;
      return;
    }
  }
}

bool FoldedNameSet::MayHold(std::uint32_t fingerprint) const {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(fingerprint);; i = (i + 1) & mask) {
    if (slots_[i] == fingerprint) return true;
    if (slots_[i] == 0) return false;
  }
}

DirectoryStamp DirectoryStamp::Of(const struct stat& st) {
  return DirectoryStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

bool DirectoryStamp::operator==(const DirectoryStamp& other) const {
  return SameDirectory(other) && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed);
}

bool ScanFolded(int directory, std::string_view component, std::string& host) {
  bool found = false;
  ForEachName(directory, [&](std::string_view name, std::string_view dos) {
    if (SameFolded(dos, component) && (!found || name < host)) {
      host.assign(name);
      found = true;
    }
  });
  return found;
}

NameCache::Entry* NameCache::Current(int directory) {
  struct stat st;
  if (fstat(directory, &st) != 0) return nullptr;
  const DirectoryStamp stamp = DirectoryStamp::Of(st);
  Entry* slot = nullptr;
  for (Entry& e : entries_) {
    if (e.stamp.SameDirectory(stamp)) slot = &e;
  }
  if (slot == nullptr && entries_.size() < kDirectories) slot = &entries_.emplace_back();
  if (slot == nullptr) {
    slot = &entries_[0];
    for (Entry& e : entries_) {
      if (e.lastUse < slot->lastUse) slot = &e;
    }
  }
  slot->lastUse = ++uses_;
  if (slot->stamp == stamp) return slot;
  // The stamp is taken before the listing: a change while it runs shows at the next look.
  slot->stamp = stamp;
  slot->names.Clear();
  if (!ForEachName(directory, [&](std::string_view, std::string_view dos) {
        slot->names.Add(FoldedFingerprint(dos));
      })) {
    slot->stamp = DirectoryStamp{};
    return nullptr;
  }
  return slot;
}

bool NameCache::FindFolded(int directory, std::string_view component, std::string& host) {
  const Entry* entry = Current(directory);
  if (entry != nullptr && !entry->names.MayHold(FoldedFingerprint(component))) return false;
  return ScanFolded(directory, component, host);
}

void NameCache::NoteCreated(int directory, std::string_view hostName) {
  struct stat st;
  if (fstat(directory, &st) != 0) return;
  const DirectoryStamp stamp = DirectoryStamp::Of(st);
  for (Entry& e : entries_) {
    if (!e.stamp.SameDirectory(stamp)) continue;
    // A name with no code page 437 form is left out, as a listing leaves it out.
    std::string dos;
    if (Utf8ToCp437(hostName, dos)) e.names.Add(FoldedFingerprint(dos));
    e.stamp = stamp;
  }
}

}  // namespace platform

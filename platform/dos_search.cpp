// Searches that walk every match, directory removal, file attributes and host modes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_state.h"
#include "platform/host_errors.h"

namespace platform {
namespace {

// Searches gather their candidate host names once, into the caller's SearchRecord, and then step
// through that list, checking each name against the disk only when it is reached. FindFirst fills
// the record and lets FindNext deliver even the first match, so both apply the same filters. The
// calls that change the disk by path take another route: PlaceOf yields an open directory and a
// leaf name, and the host operation works on that pair. They return their result code, while
// CopyFileMode works on open files and records a failure in the shared state.
constexpr ResultCode kCurrentDirectory = 16;

// The slash is added only where it is missing, so "/" and "etc" give "/etc", not "//etc".
std::string JoinHost(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// The DOS form of a host path below a DOS path (host names joined by '/'): the names in code
// page 437, where they have a form there; else their ASCII bytes, '?' for the rest.
std::string DosPathBelow(std::string_view path, const std::string& below) {
  std::string dos(path);
  if (below.empty()) return dos;
  // After a colon no backslash is added: "C:" with "A" must stay "C:A", relative to the drive's
  // current directory, where "C:\A" would start at the root.
  if (!dos.empty() && !IsSeparator(dos.back()) && dos.back() != ':') dos += '\\';
  std::string names;
  if (!Utf8ToCp437(below, names)) {
    names.clear();
    for (const char c : below) names += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  }
  for (char& c : names) {
    if (c == '/') c = '\\';
  }
  return dos + names;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string HostParent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The names are a snapshot: an entry created after this call is not found by later FindNext calls
// on the record.
ResultCode Dos::FindFirst(std::string_view path, std::uint8_t mask, SearchRecord& record) {
  record = SearchRecord{};
  record.mask = mask;
  path = path.substr(0, 79);
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  // For "C:\SUB\*.TXT", rest is "\SUB\*.TXT" and the scan stops at 5, leaving "*.TXT". Without a
  // separator it runs down to 0 and the whole rest is the last component.
  std::size_t lastStart = rest.size();
  while (lastStart > 0 && !IsSeparator(rest[lastStart - 1])) --lastStart;
  const std::string_view last = rest.substr(lastStart);
  if (last.empty()) return result::kNoMoreFiles;  // "X:\DIR\" names no entry

  FoldedPath folded = state_->Fold(path, 79);
  const bool plain = last.find_first_of("*?") == std::string_view::npos;
  if (plain) {
    // A plain name is the one entry it resolves to, an exact-case match first.
    if (folded.components.empty()) return result::kNoMoreFiles;
    std::string host;
    if (!state_->Resolve(folded, host)) return result::kPathNotFound;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return MissingCode(host);
    record.directory = HostParent(host);
    // Each pending name ends in '/', which no host name can contain, so a list of one is walked
    // like any other.
    record.pending = host.substr(host.rfind('/') + 1) + '/';
    const ResultCode code = FindNext(record);
    // The entry exists, but FindNext turned it down, for instance a directory the mask does not
    // ask for. For a plain name that is a missing file, not the end of a list.
    if (code == result::kNoMoreFiles) return result::kFileNotFound;
    // "." and ".." keep their names, so that the caller's directory part plus the name still
    // names the same entry.
    if (last == "." || last == "..") record.name = ShortString(last);
    return code;
  }
  // A component with a wildcard is neither empty nor "." nor "..", so Fold has put it last and
  // back() is the pattern.
  const std::string pattern = folded.components.back();
  folded.components.pop_back();
  struct stat st;
  if (!state_->Resolve(folded, record.directory) || stat(record.directory.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return result::kPathNotFound;
  }
  for (const HostEntry& entry : ListDirectory(record.directory)) {
    // A backslash separates components in a DOS path, so a name containing one could not be handed
    // back as a single name.
    if (entry.dos.find('\\') != std::string::npos) continue;
    if (MatchesPattern(pattern, entry.dos)) record.pending += entry.host + '/';
  }
  return FindNext(record);
}

// With pending "A.TXT/B.TXT/", the first call finds the slash at 5 and sets next to 6; the second
// finds it at 11 and sets next to 12, the size, so a third call finds nothing. The position moves
// on before any check, so a skipped name is not tried again.
ResultCode Dos::FindNext(SearchRecord& record) {
  while (record.next < record.pending.size()) {
    const std::size_t end = record.pending.find('/', record.next);
    const std::string_view host =
        std::string_view(record.pending).substr(record.next, end - record.next);
    record.next = end + 1;
    std::string dos;
    if (!Utf8ToCp437(host, dos)) continue;
    const std::string full = JoinHost(record.directory, host);
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;  // gone since the search began
    record.link = S_ISLNK(st.st_mode);
    if (record.link) {
      struct stat target;
      // A link shows its target's attribute, so a link to a directory is filtered as a directory.
      // One whose target cannot be reached is still listed, as a plain file.
      record.attribute = stat(full.c_str(), &target) == 0 ? AttributeOf(target) : attr::kArchive;
    } else {
      record.attribute = AttributeOf(st);
    }
    // Only the directory bit of the mask filters; read-only files are returned whatever the mask
    // says.
    if ((record.attribute & attr::kDirectory) && !(record.mask & attr::kDirectory)) continue;
    record.name = ShortString(dos);
    return result::kOk;
  }
  record.name.Clear();
  record.attribute = 0;
  record.link = false;
  return result::kNoMoreFiles;
}

ResultCode Dos::RemoveDirectory(std::string_view path) {
  State& s = *state_;
  const FoldedPath folded = s.Fold(path, 127);
  // The drive is tested first, so that the root of a missing drive gives path not found, not
  // access denied.
  if (!s.HasDrive(folded.drive)) return result::kPathNotFound;
  // A drive's root is no sub-directory of anything.
  if (folded.components.empty()) return result::kAccessDenied;
  host::Place place;
  if (const ResultCode code = s.PlaceOf(folded, place); code != result::kOk) return code;
  struct stat st;
  if (host::StatAt(place.directory.get(), place.leaf, st) != 0 || !S_ISDIR(st.st_mode)) {
    return result::kPathNotFound;
  }
  // Compared by identity, not by path, and for every drive: a directory that is current on another
  // drive, or reached there under another name, is refused too.
  for (const host::FileIdentity& current : s.CurrentDirectories()) {
    if (current == host::FileIdentity::Of(st)) return kCurrentDirectory;
  }
  switch (const int error = host::RemoveDirectoryAt(place.directory.get(), place.leaf)) {
    case 0:
      return result::kOk;
    case ENOTEMPTY:
    case EBUSY:  // a mount point
      return result::kAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return result::kPathNotFound;
    default:
      return ResultFromErrno(error, false);
  }
}

// Names are appended to left, whose earlier contents stay, and this happens even when the removal
// fails; left may be null.
ResultCode Dos::RemoveTree(std::string_view path, std::vector<std::string>* left) {
  State& s = *state_;
  const FoldedPath folded = s.Fold(path, 127);
  if (!s.HasDrive(folded.drive)) return result::kPathNotFound;
  if (folded.components.empty()) return result::kAccessDenied;
  host::Place place;
  if (const ResultCode code = s.PlaceOf(folded, place); code != result::kOk) return code;
  struct stat st;
  if (const int error = host::StatAt(place.directory.get(), place.leaf, st); error != 0) {
    return error == ENOENT ? result::kFileNotFound : ResultFromErrno(error, false);
  }
  // The current directories are emptied but stay, as RemoveDirectory keeps them.
  const std::vector<host::FileIdentity> current = s.CurrentDirectories();
  std::vector<std::string> mounts;
  const int error = host::RemoveTreeAt(place.directory.get(), place.leaf, current, &mounts);
  if (left != nullptr) {
    for (const std::string& below : mounts) left->push_back(DosPathBelow(path, below));
  }
  // EBUSY stands for a current directory here, whereas RemoveDirectory has ruled that out
  // beforehand and takes it for a mount point.
  switch (error) {
    case 0:
      return result::kOk;
    case EBUSY:
      return kCurrentDirectory;
    case ENOTEMPTY:
      return result::kAccessDenied;
    default:
      return ResultFromChange(error);
  }
}

// Of the attribute only the read-only bit has an effect. It is kept in the owner's write
// permission, where AttributeOf reads it back.
ResultCode Dos::SetFileAttributes(std::string_view path, std::uint8_t attribute) {
  State& s = *state_;
  host::Place place;
  if (const ResultCode code = s.PlaceOf(s.Fold(path, 79), place); code != result::kOk) {
    return code;
  }
  if (place.leaf.empty()) return result::kOk;  // a drive's root keeps its attribute
  struct stat st;
  if (const int error = host::StatAt(place.directory.get(), place.leaf, st); error != 0) {
    return error == ENOENT ? result::kFileNotFound : ResultFromErrno(error, false);
  }
  // A link has no mode of its own: changing one would change its target.
  if (S_ISLNK(st.st_mode)) return result::kAccessDenied;
  // Directories and other non-regular entries report success and keep their mode.
  if (!S_ISREG(st.st_mode)) return result::kOk;
  mode_t mode = st.st_mode & 07777;
  if (attribute & attr::kReadOnly) {
    // All three write bits go, but clearing the attribute gives back only the owner's: 0664
    // becomes 0444 and then 0644.
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  const int error = host::ChangeModeAt(place.directory.get(), place.leaf, mode);
  if (error == ENOENT) return result::kFileNotFound;
  return ResultFromChange(error);
}

void Dos::CopyFileMode(DosFile& source, DosFile& target) {
  if (!source.IsOpen() || !target.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return;
  }
  // Only the permission bits: a copy never becomes set-user-ID.
  struct stat st;
  // fchmod runs only if fstat succeeded, so st is filled in and errno belongs to the call that
  // failed.
  if (fstat(source.fd, &st) != 0 || fchmod(target.fd, st.st_mode & 0777) != 0) {
    state_->SetResult(ResultFromErrno(errno, false));
  }
}

}  // namespace platform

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

constexpr ResultCode kCurrentDirectory = 16;

std::string JoinHost(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::string HostParent(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace

ResultCode Dos::FindFirst(std::string_view path, std::uint8_t mask, SearchRecord& record) {
  record = SearchRecord{};
  record.mask = mask;
  path = path.substr(0, 79);
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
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
    record.pending = host.substr(host.rfind('/') + 1) + '/';
    const ResultCode code = FindNext(record);
    if (code == result::kNoMoreFiles) return result::kFileNotFound;
    // "." and ".." keep their names, so that the caller's directory part plus the name still
    // names the same entry.
    if (last == "." || last == "..") record.name = ShortString(last);
    return code;
  }
  const std::string pattern = folded.components.back();
  folded.components.pop_back();
  struct stat st;
  if (!state_->Resolve(folded, record.directory) || stat(record.directory.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return result::kPathNotFound;
  }
  for (const HostEntry& entry : ListDirectory(record.directory)) {
    if (entry.dos.find('\\') != std::string::npos) continue;
    if (MatchesPattern(pattern, entry.dos)) record.pending += entry.host + '/';
  }
  return FindNext(record);
}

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
      record.attribute = stat(full.c_str(), &target) == 0 ? AttributeOf(target) : attr::kArchive;
    } else {
      record.attribute = AttributeOf(st);
    }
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
  std::string host;
  if (!s.Resolve(folded, host)) return result::kPathNotFound;
  // A drive's root is no sub-directory of anything.
  if (folded.components.empty()) return result::kAccessDenied;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result::kPathNotFound;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string current;
    if (s.HasDrive(drive) && s.Resolve(FoldedPath{drive, s.currentDirs[drive - 'A']}, current) &&
        current == host) {
      return kCurrentDirectory;
    }
  }
  if (rmdir(host.c_str()) == 0) return result::kOk;
  if (errno == ENOTEMPTY || errno == EEXIST) return result::kAccessDenied;
  if (errno == ENOENT) return result::kPathNotFound;
  return ResultFromErrno(errno, false);
}

ResultCode Dos::SetFileAttributes(std::string_view path, std::uint8_t attribute) {
  std::string host;
  if (!HostPath(path, 79, host)) return result::kPathNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return MissingCode(host);
  if (!S_ISREG(st.st_mode)) return result::kOk;
  mode_t mode = st.st_mode & 07777;
  if (attribute & attr::kReadOnly) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  if (chmod(host.c_str(), mode) == 0) return result::kOk;
  return ResultFromErrno(errno, false);
}

void Dos::CopyFileMode(DosFile& source, DosFile& target) {
  if (!source.IsOpen() || !target.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return;
  }
  // Only the permission bits: a copy never becomes set-user-ID.
  struct stat st;
  if (fstat(source.fd, &st) != 0 || fchmod(target.fd, st.st_mode & 0777) != 0) {
    state_->SetResult(ResultFromErrno(errno, false));
  }
}

}  // namespace platform

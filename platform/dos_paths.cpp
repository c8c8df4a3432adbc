// DOS paths on the host: folding by text, case-insensitive resolution, directory services.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_state.h"
#include "platform/host_errors.h"

namespace platform {
namespace {

std::string ToUtf8(std::string_view cp437) {
  std::string out;
  AppendCp437AsUtf8(out, cp437);
  return out;
}

}  // namespace

// Names that have no code page 437 form cannot be named from DOS and are left out.
std::vector<HostEntry> ListDirectory(const std::string& directory) {
  std::vector<HostEntry> entries;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string dos;
    if (!Utf8ToCp437(name, dos)) continue;
    entries.push_back({name, dos});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.host < b.host; });
  return entries;
}

namespace {

std::string Join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::uint8_t AttributeOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return attr::kDirectory;
  return (st.st_mode & S_IWUSR) ? attr::kArchive : attr::kReadOnly;
}

namespace {

// DOS wildcards in the last component: '*' any run, '?' one character, case folded.
// Only the latest star is ever widened: the text before it is matched already, and an earlier
// star could only take over what the later one can take itself. So no split is tried twice,
// and a match costs at most pattern length times name length steps, however many stars.
bool WildcardFits(std::string_view pattern, std::string_view name) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = kNone;  // pattern position of the latest star
  std::size_t resume = 0;    // name position where that star's run ends
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || UpCase(pattern[p]) == UpCase(name[n]))) {
      ++p;
      ++n;
    } else if (star != kNone) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

// "*.*" also matches names without a period.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (WildcardFits(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return WildcardFits(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

ResultCode MissingCode(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  return IsDirectory(slash == 0 ? "/" : host.substr(0, slash)) ? result::kFileNotFound
                                                               : result::kPathNotFound;
}

namespace {

bool HasWildcards(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

FoldedPath DosState::Fold(std::string_view dosPath, std::size_t limit) const {
  dosPath = dosPath.substr(0, limit);
  FoldedPath folded;
  folded.drive = currentDrive;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    folded.drive = UpCase(dosPath[0]);
    dosPath.remove_prefix(2);
  }
  if (dosPath.empty() || !IsSeparator(dosPath[0])) {
    if (folded.drive >= 'A' && folded.drive <= 'Z') {
      folded.components = currentDirs[folded.drive - 'A'];
    }
  }
  std::size_t start = 0;
  while (start <= dosPath.size()) {
    std::size_t end = start;
    while (end < dosPath.size() && !IsSeparator(dosPath[end])) ++end;
    const std::string_view part = dosPath.substr(start, end - start);
    if (part == "..") {
      // Never above the root of the drive.
      if (!folded.components.empty()) folded.components.pop_back();
    } else if (!part.empty() && part != ".") {
      folded.components.emplace_back(part);
    }
    start = end + 1;
  }
  return folded;
}

bool DosState::Resolve(const FoldedPath& path, std::string& host) const {
  if (!HasDrive(path.drive)) return false;
  host = settings.driveRoots[path.drive - 'A'];
  // The current directory's part of a path lies where the host says, by the names it has
  // there: such a name need not have a code page 437 form that would lead back to it.
  const std::vector<std::string>& current = currentDirs[path.drive - 'A'];
  const std::vector<std::string>& hostNames = hostDirs[path.drive - 'A'];
  std::size_t i = 0;
  if (hostNames.size() == current.size()) {
    while (i < current.size() && i < path.components.size() && path.components[i] == current[i]) {
      host = Join(host, hostNames[i]);
      ++i;
    }
  }
  bool exists = true;
  for (; i < path.components.size(); ++i) {
    const std::string& part = path.components[i];
    const std::string exact = ToUtf8(part);
    if (exists) {
      // An exact-case match wins; otherwise the first name that matches with case folded.
      struct stat st;
      if (lstat(Join(host, exact).c_str(), &st) == 0) {
        host = Join(host, exact);
        continue;
      }
      const int directory = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      std::string folded;
      const bool found = directory >= 0 && names.FindFolded(directory, part, folded);
      if (directory >= 0) close(directory);
      if (found) {
        host = Join(host, folded);
        continue;
      }
      exists = false;
    }
    host = Join(host, exact);
  }
  return true;
}

std::string Dos::State::HostNameIn(int directory, const std::string& component) const {
  std::string exact = ToUtf8(component);
  struct stat st;
  if (fstatat(directory, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  std::string folded;
  return names.FindFolded(directory, component, folded) ? folded : exact;
}

ResultCode Dos::State::PlaceOf(const FoldedPath& path, host::Place& place) const {
  place.leaf.clear();
  if (!HasDrive(path.drive)) return result::kPathNotFound;
  int error = host::OpenStart(settings.driveRoots[path.drive - 'A'], place.directory);
  // The current directory's part of the path by the host names it has, as Resolve takes it.
  const std::vector<std::string>& current = currentDirs[path.drive - 'A'];
  const std::vector<std::string>& hostNames = hostDirs[path.drive - 'A'];
  bool inCurrent = hostNames.size() == current.size();
  const std::size_t count = path.components.size();
  for (std::size_t i = 0; error == 0 && i < count; ++i) {
    const std::string& part = path.components[i];
    inCurrent = inCurrent && i < current.size() && part == current[i];
    std::string name = inCurrent ? hostNames[i] : HostNameIn(place.directory.get(), part);
    if (i + 1 == count) {
      place.leaf = std::move(name);
    } else {
      error = host::EnterDirectory(place.directory, name);
    }
  }
  if (error == 0) return result::kOk;
  place.leaf.clear();
  if (error == ELOOP) return result::kAccessDenied;
  return error == ENOENT || error == ENOTDIR ? result::kPathNotFound
                                             : ResultFromErrno(error, false);
}

std::vector<host::FileIdentity> Dos::State::CurrentDirectories() const {
  std::vector<host::FileIdentity> identities;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string directory;
    struct stat st;
    if (HasDrive(drive) && Resolve(FoldedPath{drive, currentDirs[drive - 'A']}, directory) &&
        stat(directory.c_str(), &st) == 0) {
      identities.push_back(host::FileIdentity::Of(st));
    }
  }
  return identities;
}

bool Dos::HostPath(std::string_view dosPath, std::size_t limit, std::string& hostPath) const {
  return state_->Resolve(state_->Fold(dosPath, limit), hostPath);
}

ResultCode Dos::FindFirst(std::string_view path, std::uint8_t mask, std::uint8_t& attribute) {
  attribute = 0;
  path = path.substr(0, 79);
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  if (rest.empty()) return result::kNoMoreFiles;
  std::size_t lastStart = rest.size();
  while (lastStart > 0 && !IsSeparator(rest[lastStart - 1])) --lastStart;
  const std::string_view last = rest.substr(lastStart);
  if (last.empty()) return result::kNoMoreFiles;  // "X:\DIR\" names no entry

  FoldedPath folded = state_->Fold(path, 79);
  if (!HasWildcards(last) || last == "." || last == "..") {
    // A plain name: the entry itself. "." and ".." are the entries every subdirectory has.
    if (folded.components.empty()) return result::kNoMoreFiles;
    std::string host;
    if (!state_->Resolve(folded, host)) return result::kPathNotFound;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return MissingCode(host);
    const std::uint8_t a = AttributeOf(st);
    if ((a & attr::kDirectory) && !(mask & attr::kDirectory)) return result::kFileNotFound;
    attribute = a;
    return result::kOk;
  }
  // A pattern: the folded path's last component is the pattern, the rest its directory.
  const std::string pattern = folded.components.back();
  folded.components.pop_back();
  std::string directory;
  if (!state_->Resolve(folded, directory) || !IsDirectory(directory)) {
    return result::kPathNotFound;
  }
  for (const HostEntry& entry : ListDirectory(directory)) {
    if (!MatchesPattern(pattern, entry.dos)) continue;
    struct stat st;
    if (stat(Join(directory, entry.host).c_str(), &st) != 0) continue;
    const std::uint8_t a = AttributeOf(st);
    if ((a & attr::kDirectory) && !(mask & attr::kDirectory)) continue;
    attribute = a;
    return result::kOk;
  }
  return result::kNoMoreFiles;
}

std::uint16_t Dos::FileAttributes(std::string_view path) {
  std::string host;
  if (!HostPath(path, 79, host)) return 0;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return 0;
  return AttributeOf(st);
}

ResultCode Dos::MakeDirectory(std::string_view path) {
  State& s = *state_;
  host::Place place;
  if (const ResultCode code = s.PlaceOf(s.Fold(path, 127), place); code != result::kOk) {
    return code;
  }
  if (place.leaf.empty()) return result::kAccessDenied;  // a drive's root is there
  const int error = host::MakeDirectoryAt(place.directory.get(), place.leaf);
  if (error == 0) {
    s.names.NoteCreated(place.directory.get(), place.leaf);
    return result::kOk;
  }
  return error == EEXIST ? result::kAccessDenied : ResultFromChange(error);
}

ResultCode Dos::ChangeDirectory(std::string_view path) {
  path = path.substr(0, 127);
  State& s = *state_;
  if (path.size() >= 2 && path[1] == ':') {
    const char drive = UpCase(path[0]);
    if (!s.HasDrive(drive)) return result::kPathNotFound;
    s.currentDrive = drive;
  }
  const FoldedPath folded = s.Fold(path, 127);
  std::string host;
  if (!s.Resolve(folded, host) || !IsDirectory(host)) {
    // The drive change stands even when the directory change does not.
    std::string current;
    if (s.Resolve(FoldedPath{s.currentDrive, s.currentDirs[s.currentDrive - 'A']}, current)) {
      [[maybe_unused]] const int ignored = chdir(current.c_str());
    }
    return result::kPathNotFound;
  }
  if (chdir(host.c_str()) != 0) return ResultFromErrno(errno, false);
  std::vector<std::string> upper = folded.components;
  for (std::string& part : upper) {
    for (char& c : part) c = UpCase(c);
  }
  // The host names of the new directory, one per component, from the path it resolved to.
  std::vector<std::string> names;
  const std::string& root = s.settings.driveRoots[folded.drive - 'A'];
  for (std::size_t start = root == "/" ? 1 : root.size() + 1; start < host.size();) {
    std::size_t slash = host.find('/', start);
    if (slash == std::string::npos) slash = host.size();
    names.push_back(host.substr(start, slash - start));
    start = slash + 1;
  }
  s.hostDirs[folded.drive - 'A'] =
      names.size() == upper.size() ? std::move(names) : std::vector<std::string>{};
  s.currentDirs[folded.drive - 'A'] = std::move(upper);
  return result::kOk;
}

ResultCode Dos::DeleteFile(std::string_view path) {
  State& s = *state_;
  host::Place place;
  if (const ResultCode code = s.PlaceOf(s.Fold(path, 79), place); code != result::kOk) {
    return code;
  }
  if (place.leaf.empty()) return result::kAccessDenied;  // a drive's root is no file
  // Directories are not files; a read-only file stays, as DOS keeps it. A link goes itself.
  const int error = host::RemoveFileAt(place.directory.get(), place.leaf, host::kKeepReadOnly);
  if (error == ENOENT) return result::kFileNotFound;
  return error == 0 ? result::kOk : ResultFromChange(error);
}

}  // namespace platform

// DOS files on the host: open, create, read, write, seek, position, close, time stamps, text
// files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_state.h"
#include "platform/dos_time.h"
#include "platform/host_errors.h"

namespace platform {

// Files past 2 GiB (archives) are opened, measured, seeked and compared by identity (fstat)
// only with a 64-bit off_t: the build asks for it on hosts where it is not the default.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "off_t must be 64-bit (_FILE_OFFSET_BITS=64)");

std::uint16_t ResultFromErrno(int error, bool forWrite) {
  switch (error) {
    case ENOENT:
      return result::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return result::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return result::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
      return result::kAccessDenied;
    case EROFS:
      return result::kWriteProtected;
    case EBADF:
      return result::kFileNotOpen;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return forWrite ? result::kShortWrite : result::kGeneralFailure;
    default:
      return result::kGeneralFailure;
  }
}

std::uint16_t ResultFromChange(int error) {
  switch (error) {
    case 0:
      return result::kOk;
    case ENOENT:
      return result::kPathNotFound;
    case ELOOP:
    case EMLINK:
    case EBUSY:
    case EXDEV:
    case ESTALE:
      return result::kAccessDenied;
    default:
      return ResultFromErrno(error, false);
  }
}

void Dos::OpenRead(DosFile& file, std::string_view path) {
  State& s = *state_;
  file.fd = -1;
  std::string host;
  if (!s.Resolve(s.Fold(path, 79), host)) {
    s.SetResult(result::kPathNotFound);
    return;
  }
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ResultCode code = ResultFromErrno(errno, false);
    if (code == result::kFileNotFound) {
      const std::size_t slash = host.rfind('/');
      struct stat st;
      const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
      if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = result::kPathNotFound;
    }
    s.SetResult(code);
    return;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    s.SetResult(result::kAccessDenied);
    return;
  }
  file.fd = fd;
}

// DOS keeps a read-only file even from its superuser: creating over it, opening it for
// writing and deleting it are refused.
void Dos::Create(DosFile& file, std::string_view path) {
  State& s = *state_;
  file.fd = -1;
  host::Place place;
  ResultCode code = s.PlaceOf(s.Fold(path, 79), place);
  if (code == result::kOk && place.leaf.empty()) code = result::kAccessDenied;  // the root
  if (code == result::kOk) {
    host::UniqueFd fd;
    code = ResultFromChange(
        host::ReplaceAt(place.directory.get(), place.leaf, fd, host::kKeepReadOnly));
    if (code == result::kOk) {
      s.names.NoteCreated(place.directory.get(), place.leaf);
      file.fd = fd.Release();
    }
  }
  if (code != result::kOk) s.SetResult(code);
}

namespace {

// The directory that holds a name below a directory, open, and the name's last component in
// it: the directory reached from its drive's root, then the name walked below it. The walk is
// the one FindBelow and CreateBelow share, so both see the same file.
ResultCode WalkBelow(const Dos::State& s, std::string_view base, std::string_view name,
                     host::Place& place) {
  // One DOS path limit for both parts together.
  base = base.substr(0, 79);
  name = name.substr(0, 79 - base.size());
  if ((!name.empty() && IsSeparator(name[0])) || (name.size() >= 2 && name[1] == ':')) {
    return result::kNotBelow;  // absolute, or on a drive of its own
  }
  // The name's components by text, as DOS folds them, never above the directory.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return result::kNotBelow;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // A NUL would end the host name early: no host file has such a name.
      if (part.find('\0') != std::string_view::npos) return result::kPathNotFound;
      parts.emplace_back(part);
    }
    start = end + 1;
  }

  auto code = [](int error) {
    return error == ENOENT || error == ENOTDIR ? result::kPathNotFound
                                               : ResultFromErrno(error, false);
  };
  const FoldedPath folded = s.Fold(base, 79);
  if (!s.HasDrive(folded.drive)) return result::kPathNotFound;
  if (s.settings.driveRoots[folded.drive - 'A'] == "/") {
    // A drive that is the host's whole tree has no outside for a link to lead to, and the
    // host's own layout is made of links (/var/run, /bin): its path is followed as for a read.
    std::string baseHost;
    if (!s.Resolve(folded, baseHost)) return result::kPathNotFound;
    if (const int error = host::OpenStart(baseHost, place.directory); error != 0) {
      return code(error);
    }
  } else {
    // From the drive's root, as every change goes: a link on the way to the directory, or the
    // directory itself a link, is refused (5), so the walk below starts inside the drive.
    if (const ResultCode reached = s.PlaceOf(folded, place); reached != result::kOk) {
      return reached;
    }
    if (!place.leaf.empty()) {
      const int error = host::EnterDirectory(place.directory, place.leaf);
      place.leaf.clear();
      if (error == ELOOP) return result::kAccessDenied;
      if (error != 0) return code(error);
    }
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int error =
        host::EnterDirectory(place.directory, s.HostNameIn(place.directory.get(), parts[i]));
    if (error == ELOOP) return result::kNotBelow;
    if (error != 0) return code(error);
  }
  if (!parts.empty()) place.leaf = s.HostNameIn(place.directory.get(), parts.back());
  return result::kOk;
}

// The identity of the file open as keep (none when it is not open or cannot be looked at).
host::FileIdentity KeptIdentity(const DosFile* keep) {
  struct stat kept {};
  if (keep == nullptr || !keep->IsOpen() || fstat(keep->fd, &kept) != 0) return {};
  return host::FileIdentity::Of(kept);
}

// Whether st is the file open as keep.
bool IsKept(const struct stat& st, const DosFile* keep) {
  struct stat kept {};
  return keep != nullptr && keep->IsOpen() && fstat(keep->fd, &kept) == 0 &&
         st.st_dev == kept.st_dev && st.st_ino == kept.st_ino;
}

}  // namespace

ResultCode Dos::FindBelow(std::string_view directory, std::string_view name,
                          std::uint8_t& attribute, const DosFile* keep) {
  attribute = 0;
  host::Place place;
  const ResultCode code = WalkBelow(*state_, directory, name, place);
  if (code != result::kOk) return code;
  if (place.leaf.empty()) {
    // An empty name names no entry, as "X:\DIR\" does for find-first; one that folds to the
    // directory itself (".", "SUB\..") finds that directory.
    if (name.empty()) return result::kNoMoreFiles;
    attribute = attr::kDirectory;
    return result::kOk;
  }
  struct stat st;
  if (const int error = host::StatAt(place.directory.get(), place.leaf, st); error != 0) {
    return error == ENOENT ? result::kFileNotFound : ResultFromErrno(error, false);
  }
  if (IsKept(st, keep)) return result::kKeptFile;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    const bool reaches = fstatat(place.directory.get(), place.leaf.c_str(), &target, 0) == 0;
    attribute = reaches ? AttributeOf(target) : attr::kArchive;
  } else {
    attribute = AttributeOf(st);
  }
  return result::kOk;
}

void Dos::CreateBelow(DosFile& file, std::string_view directory, std::string_view name,
                      CreateMode mode, const DosFile* keep) {
  file.fd = -1;
  host::Place place;
  ResultCode code = WalkBelow(*state_, directory, name, place);
  if (code == result::kOk && place.leaf.empty()) {
    code = result::kAccessDenied;  // the directory itself is no file
  } else if (code == result::kOk) {
    const int dir = place.directory.get();
    host::UniqueFd fd;
    if (mode == CreateMode::kNew) {
      const int error = host::CreateNewAt(dir, place.leaf, fd);
      code = error == EEXIST ? result::kFileExists : ResultFromChange(error);
    } else {
      const host::FileIdentity kept = KeptIdentity(keep);
      const int error = host::ReplaceAt(dir, place.leaf, fd, host::kKeepReadOnly,
                                        keep != nullptr && keep->IsOpen() ? &kept : nullptr);
      code = error == ETXTBSY ? result::kKeptFile : ResultFromChange(error);
    }
    if (code == result::kOk) {
      state_->names.NoteCreated(dir, place.leaf);
      file.fd = fd.Release();
    }
  }
  if (code != result::kOk) state_->SetResult(code);
}

std::uint16_t Dos::ReadBlock(DosFile& file, void* buffer, std::uint16_t count) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return 0;
  }
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = read(file.fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      state_->SetResult(ResultFromErrno(errno, false));
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::uint16_t>(done);
}

std::uint16_t Dos::WriteBlock(DosFile& file, const void* buffer, std::uint16_t count) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return 0;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = write(file.fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      state_->SetResult(ResultFromErrno(errno, true));
      return static_cast<std::uint16_t>(done);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < count) state_->SetResult(result::kShortWrite);
  return static_cast<std::uint16_t>(done);
}

void Dos::Seek(DosFile& file, std::int64_t position) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return;
  }
  // DOS's own code for a seek it cannot make: a negative position, one past the host's
  // largest file, or a file without one.
  if (position < 0 || lseek(file.fd, static_cast<off_t>(position), SEEK_SET) != position) {
    state_->SetResult(25);
  }
}

std::int64_t Dos::Position(DosFile& file) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return 0;
  }
  const off_t at = lseek(file.fd, 0, SEEK_CUR);
  if (at < 0) {
    state_->SetResult(ResultFromErrno(errno, false));
    return 0;
  }
  return static_cast<std::int64_t>(at);
}

void Dos::Close(DosFile& file) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return;
  }
  // The standard handles stay open for the program's whole life.
  if (file.fd > 2 && close(file.fd) != 0 && errno != EINTR) {
    state_->SetResult(ResultFromErrno(errno, false));
  }
  file.fd = -1;
}

void Dos::SetFileTime(DosFile& file, std::uint32_t packedStamp) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return;
  }
  // A stamp that names no instant leaves the file the time it has.
  std::time_t when;
  if (!DosStampToTime(packedStamp, when)) return;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  if (futimens(file.fd, times) != 0) state_->SetResult(ResultFromErrno(errno, false));
}

bool Dos::SameFile(const DosFile& file, std::string_view path) const {
  const State& s = *state_;
  std::string name;
  struct stat open {};
  struct stat named {};
  return file.IsOpen() && fstat(file.fd, &open) == 0 && s.Resolve(s.Fold(path, 79), name) &&
         stat(name.c_str(), &named) == 0 &&
         host::FileIdentity::Of(open) == host::FileIdentity::Of(named);
}

void Dos::CreateText(TextFile& text, std::string_view path) {
  Create(text.file, path);
}

void Dos::AppendText(TextFile& text, std::string_view path) {
  State& s = *state_;
  text.file.fd = -1;
  host::Place place;
  ResultCode code = s.PlaceOf(s.Fold(path, 79), place);
  if (code == result::kOk && place.leaf.empty()) code = result::kAccessDenied;  // the root
  host::UniqueFd fd;
  if (code == result::kOk) {
    // Only a plain file with no other name, never through a link: what an append writes
    // lands in that file alone. A pipe or a device has no end to append at.
    const int error =
        host::OpenExistingAt(place.directory.get(), place.leaf, fd, host::kKeepReadOnly);
    code = error == ENOENT ? result::kFileNotFound : ResultFromChange(error);
  }
  if (code != result::kOk) {
    s.SetResult(code);
    return;
  }
  // A file whose end cannot be found, read or cut is none to append to: the result says why,
  // and the file is not left open.
  auto fail = [&](bool forWrite) { s.SetResult(ResultFromErrno(errno, forWrite)); };
  // An editor's end-of-file mark among the last 128 bytes ends the text: cut it there.
  const off_t size = lseek(fd.get(), 0, SEEK_END);
  if (size < 0) return fail(false);
  const off_t tailStart = size > 128 ? size - 128 : 0;
  char tail[128];
  const ssize_t n = pread(fd.get(), tail, static_cast<std::size_t>(size - tailStart), tailStart);
  if (n < 0) return fail(false);
  for (ssize_t i = 0; i < n; ++i) {
    if (tail[i] == 0x1A) {
      if (ftruncate(fd.get(), tailStart + i) != 0) return fail(true);
      break;
    }
  }
  if (lseek(fd.get(), 0, SEEK_END) < 0) return fail(false);
  text.file.fd = fd.Release();
}

void Dos::WriteTextLine(TextFile& text, std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto chunk =
        static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size() - done, 0xFFFF));
    const std::uint16_t written = WriteBlock(text.file, bytes.data() + done, chunk);
    if (written < chunk) return;
    done += written;
  }
}

void Dos::CloseText(TextFile& text) {
  Close(text.file);
}

}  // namespace platform

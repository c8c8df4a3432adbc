// DOS files on the host: open, create, read, write, seek, position, close, time stamps, text
// files, and running a program.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/child_program.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_state.h"
#include "platform/dos_time.h"
#include "platform/host_errors.h"

namespace platform {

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

namespace {

bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// DOS keeps a read-only file even from its superuser: creating over, opening for writing and
// deleting it are refused.
ResultCode OpenForWriting(Dos::State& s, std::string_view path, int flags, DosFile& file) {
  file.fd = -1;
  std::string host;
  if (!s.Resolve(s.Fold(path, 79), host)) return result::kPathNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
    return result::kAccessDenied;
  }
  const int fd = open(host.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A create can miss only a directory on the way.
    return errno == ENOENT ? result::kPathNotFound : ResultFromErrno(errno, false);
  }
  file.fd = fd;
  return result::kOk;
}

}  // namespace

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

void Dos::Create(DosFile& file, std::string_view path) {
  const ResultCode code = OpenForWriting(*state_, path, O_WRONLY | O_CREAT | O_TRUNC, file);
  if (code != 0) state_->SetResult(code);
}

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// A directory on the way, opened for the walk. One that may be searched but not read still
// serves as a starting point where the host has descriptors for that.
int OpenDirectoryAt(int at, const char* name, int follow) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | follow);
#endif
  return fd;
}

// The host name in a directory for a code page 437 component: the exact one when it exists,
// else the first in byte order that matches with case folded, else the name as given (a new
// file gets it). Resolve chooses the same way.
std::string HostNameIn(const Dos::State& s, int directory, const std::string& component) {
  std::string exact;
  AppendCp437AsUtf8(exact, component);
  struct stat st;
  if (fstatat(directory, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  std::string folded;
  return s.names.FindFolded(directory, component, folded) ? folded : exact;
}

// The directory that holds a name below a directory, open, and the name's last component in
// it. The walk is the one FindBelow and CreateBelow share, so both see the same file.
struct PlaceBelow {
  int directory = -1;
  std::string leaf;  // host name; empty when the name folds to the directory itself
  PlaceBelow() = default;
  PlaceBelow(const PlaceBelow&) = delete;
  PlaceBelow& operator=(const PlaceBelow&) = delete;
  ~PlaceBelow() {
    if (directory >= 0) close(directory);
  }
  void MoveTo(int next) {
    close(directory);
    directory = next;
  }
};

ResultCode WalkBelow(const Dos::State& s, std::string_view base, std::string_view name,
                     PlaceBelow& place) {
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

  std::string host;
  if (!s.Resolve(s.Fold(base, 79), host)) return result::kPathNotFound;
  place.directory = OpenDirectoryAt(AT_FDCWD, host.c_str(), 0);
  if (place.directory < 0) {
    return errno == ENOENT || errno == ENOTDIR ? result::kPathNotFound
                                               : ResultFromErrno(errno, false);
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string step = HostNameIn(s, place.directory, parts[i]);
    struct stat st;
    if (fstatat(place.directory, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? result::kPathNotFound : ResultFromErrno(errno, false);
    }
    if (S_ISLNK(st.st_mode)) return result::kNotBelow;
    if (!S_ISDIR(st.st_mode)) return result::kPathNotFound;
    const int next = OpenDirectoryAt(place.directory, step.c_str(), O_NOFOLLOW);
    if (next < 0) {
      const int error = errno;
      // Replaced by a link since it was looked at: still a link on the way.
      if (fstatat(place.directory, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return result::kNotBelow;
      }
      return error == ENOENT || error == ENOTDIR ? result::kPathNotFound
                                                 : ResultFromErrno(error, false);
    }
    place.MoveTo(next);
  }
  if (!parts.empty()) place.leaf = HostNameIn(s, place.directory, parts.back());
  return result::kOk;
}

// A create that failed once the place was found: the directory may have gone meanwhile.
ResultCode CreateError(int error) {
  return error == ENOENT ? result::kPathNotFound : ResultFromErrno(error, false);
}

// A new file, or 80 when anything of the name is there (O_EXCL: a link is not followed).
ResultCode CreateNewIn(const PlaceBelow& place, int& fd) {
  fd = openat(place.directory, place.leaf.c_str(),
              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) return result::kOk;
  return errno == EEXIST ? result::kFileExists : CreateError(errno);
}

// Whether st is the file open as keep.
bool IsKept(const struct stat& st, const DosFile* keep) {
  struct stat kept {};
  return keep != nullptr && keep->IsOpen() && fstat(keep->fd, &kept) == 0 &&
         st.st_dev == kept.st_dev && st.st_ino == kept.st_ino;
}

ResultCode ReplaceIn(const PlaceBelow& place, int& fd, const DosFile* keep) {
  const char* leaf = place.leaf.c_str();
  // Each round looks at what is there now; a name that keeps changing under us is refused.
  for (int round = 0; round < 4; ++round) {
    struct stat st;
    if (fstatat(place.directory, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return ResultFromErrno(errno, false);
      const ResultCode code = CreateNewIn(place, fd);
      if (code != result::kFileExists) return code;
      continue;
    }
    if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return result::kAccessDenied;
    if (IsKept(st, keep)) return result::kKeptFile;
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
      // The link goes, never what it points to; a file with other names keeps its bytes there.
      if (unlinkat(place.directory, leaf, 0) != 0 && errno != ENOENT) {
        return ResultFromErrno(errno, false);
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) return result::kAccessDenied;  // a pipe, a socket, a device
    // Opened first and cut only once the open file is known to be that plain file: a name
    // swapped meanwhile for a link or another name of some file outside is never cut.
    fd = openat(place.directory, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;
      return errno == ENXIO ? result::kAccessDenied : CreateError(errno);
    }
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && IsKept(opened, keep)) {
      close(fd);
      fd = -1;
      return result::kKeptFile;
    }
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || IsReadOnly(opened) ||
        opened.st_nlink > 1) {
      const bool again = S_ISREG(opened.st_mode) && opened.st_nlink > 1;
      close(fd);
      fd = -1;
      if (again) continue;
      return result::kAccessDenied;
    }
    if (ftruncate(fd, 0) != 0) {
      const int error = errno;
      close(fd);
      fd = -1;
      return ResultFromErrno(error, false);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return result::kOk;
  }
  return result::kAccessDenied;
}

}  // namespace

ResultCode Dos::FindBelow(std::string_view directory, std::string_view name,
                          std::uint8_t& attribute, const DosFile* keep) {
  attribute = 0;
  PlaceBelow place;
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
  if (fstatat(place.directory, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? result::kFileNotFound : ResultFromErrno(errno, false);
  }
  if (IsKept(st, keep)) return result::kKeptFile;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    const bool reaches = fstatat(place.directory, place.leaf.c_str(), &target, 0) == 0;
    attribute = reaches ? AttributeOf(target) : attr::kArchive;
  } else {
    attribute = AttributeOf(st);
  }
  return result::kOk;
}

void Dos::CreateBelow(DosFile& file, std::string_view directory, std::string_view name,
                      CreateMode mode, const DosFile* keep) {
  file.fd = -1;
  PlaceBelow place;
  ResultCode code = WalkBelow(*state_, directory, name, place);
  if (code == result::kOk && place.leaf.empty()) {
    code = result::kAccessDenied;  // the directory itself is no file
  } else if (code == result::kOk) {
    code = mode == CreateMode::kNew ? CreateNewIn(place, file.fd) : ReplaceIn(place, file.fd, keep);
    if (code == result::kOk) state_->names.NoteCreated(place.directory, place.leaf);
  }
  if (code != result::kOk) {
    file.fd = -1;
    state_->SetResult(code);
  }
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

void Dos::Seek(DosFile& file, std::int32_t position) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return;
  }
  // DOS's own code for a seek it cannot make: a negative position, or a file without one.
  if (position < 0 || lseek(file.fd, position, SEEK_SET) != position) state_->SetResult(25);
}

std::int32_t Dos::Position(DosFile& file) {
  if (!file.IsOpen()) {
    state_->SetResult(result::kFileNotOpen);
    return 0;
  }
  const off_t at = lseek(file.fd, 0, SEEK_CUR);
  if (at < 0 || at > INT32_MAX) {
    state_->SetResult(at < 0 ? ResultFromErrno(errno, false) : result::kGeneralFailure);
    return 0;
  }
  return static_cast<std::int32_t>(at);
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

void Dos::CreateText(TextFile& text, std::string_view path) {
  Create(text.file, path);
}

void Dos::AppendText(TextFile& text, std::string_view path) {
  State& s = *state_;
  text.file.fd = -1;
  std::string host;
  if (!s.Resolve(s.Fold(path, 79), host)) {
    s.SetResult(result::kPathNotFound);
    return;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    s.SetResult(ResultFromErrno(errno, false));
    return;
  }
  const ResultCode code = OpenForWriting(s, path, O_RDWR, text.file);
  if (code != 0) {
    s.SetResult(code);
    return;
  }
  // A file whose end cannot be found, read or cut (a pipe, a device) is none to append to: the
  // result says why, and the file is not left open.
  auto fail = [&](bool forWrite) {
    s.SetResult(ResultFromErrno(errno, forWrite));
    close(text.file.fd);
    text.file.fd = -1;
  };
  // An editor's end-of-file mark among the last 128 bytes ends the text: cut it there.
  const off_t size = lseek(text.file.fd, 0, SEEK_END);
  if (size < 0) return fail(false);
  const off_t tailStart = size > 128 ? size - 128 : 0;
  char tail[128];
  const ssize_t n =
      pread(text.file.fd, tail, static_cast<std::size_t>(size - tailStart), tailStart);
  if (n < 0) return fail(false);
  for (ssize_t i = 0; i < n; ++i) {
    if (tail[i] == 0x1A) {
      if (ftruncate(text.file.fd, tailStart + i) != 0) return fail(true);
      break;
    }
  }
  if (lseek(text.file.fd, 0, SEEK_END) < 0) return fail(false);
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

ResultCode Dos::RunProgram(std::string_view program, std::string_view tail) {
  State& s = *state_;
  // Only a file can be run: an empty name folds to the current directory.
  auto runnable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  std::string host;
  if (program.empty()) return result::kFileNotFound;
  if (!s.Resolve(s.Fold(program, 79), host) || !runnable(host)) {
    const std::string asHost(program.substr(0, 79));
    if (asHost[0] != '/' || !runnable(asHost)) return result::kFileNotFound;
    host = asHost;
  }

  tail = tail.substr(0, 126);
  std::vector<std::string> args{host};
  std::string arg;
  for (const char c : tail) {
    if (static_cast<unsigned char>(c) > 0x20) {
      arg += c;
    } else if (!arg.empty()) {
      args.push_back(arg);
      arg.clear();
    }
  }
  if (!arg.empty()) args.push_back(arg);
  std::vector<std::string> utf8(args.size());
  std::vector<char*> argv;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      utf8[i] = args[i];
    } else {
      AppendCp437AsUtf8(utf8[i], args[i]);
    }
    argv.push_back(utf8[i].data());
  }
  argv.push_back(nullptr);

  out_.Flush();  // the child's output comes after ours
  bool started;
  if (s.console != nullptr && out_.IsTerminal()) {
    started = RunOnPseudoTerminal(host, argv.data(), *s.console, s.vectors[kFastConsoleOutput]);
  } else {
    started = RunInherited(host, argv.data(), s.console ? &s.console->Keyboard() : nullptr);
    if (s.console != nullptr) s.console->Screen().Resync();
  }
  return started ? result::kOk : result::kNotEnoughMemory;
}

void Dos::AttachConsole(Console& console) {
  State& s = *state_;
  s.console = &console;
  if (s.vectors[kFastConsoleOutput].handler == nullptr) {
    s.vectors[kFastConsoleOutput] = InterruptVector{&TeletypeOutput, &console};
  }
}

}  // namespace platform

// DOS files on the host: open, create, read, write, seek, position, close, time stamps, text
// files, and running a program.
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

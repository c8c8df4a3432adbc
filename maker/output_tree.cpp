#include "maker/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "maker/unique_fd.h"

namespace vyxa {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string TemporaryName() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, ".vyxa-%012llx",
                static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  return text;
}

}  // namespace

bool OutputTree::Open(const std::string& directory, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  // The directory the user names may itself be reached through links; below it none is.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  root_ = UniqueFd(fd);
  return true;
}

std::optional<UniqueFd> OutputTree::OpenParent(const std::vector<std::string>& components,
                                               std::string& error) {
  UniqueFd current(dup(root_.get()));
  if (!current.valid()) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string walked;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string& name = components[i];
    walked += (walked.empty() ? "" : "/") + name;
    int fd = openat(current.get(), name.c_str(), kDirectoryFlags);
    if (fd < 0 && errno == ENOENT) {
      if (mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make " + walked + ": " + std::strerror(errno);
        return std::nullopt;
      }
      fd = openat(current.get(), name.c_str(), kDirectoryFlags);
    }
    if (fd < 0) {
      const int why = errno;
      struct stat st {};
      if (fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = walked + " is a symbolic link, not followed";
      } else if (why == ENOTDIR || why == ELOOP) {
        error = walked + " is not a directory";
      } else {
        error = walked + ": " + std::strerror(why);
      }
      return std::nullopt;
    }
    current = UniqueFd(fd);
  }
  return current;
}

Existing LookUp(int directory, const std::string& name) {
  struct stat st {};
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Existing::kNothing;
  return S_ISDIR(st.st_mode) ? Existing::kDirectory : Existing::kFile;
}

NewFile::~NewFile() {
  if (!temp_.empty()) unlinkat(directory_, temp_.c_str(), 0);
}

bool NewFile::Create(std::string& error) {
  // O_EXCL with O_NOFOLLOW: only a file made here and now, never one a planted name points to.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName();
    const SignalBlock block;
    const int fd = openat(directory_, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      cleanup_.Register(directory_, name.c_str());
      fd_ = UniqueFd(fd);
      temp_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = std::strerror(errno);
  return false;
}

bool NewFile::Write(std::span<const std::uint8_t> bytes, std::string& error) {
  return WriteAll(fd_.get(), bytes, error);
}

bool NewFile::Commit(std::optional<std::time_t> when, std::string& error) {
  if (when) {
    const timespec times[2] = {{*when, 0}, {*when, 0}};
    if (futimens(fd_.get(), times) != 0) {
      error = std::strerror(errno);
      return false;
    }
  }
  if (close(fd_.Release()) != 0 ||
      renameat(directory_, temp_.c_str(), directory_, name_.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  temp_.clear();
  cleanup_.Forget();
  return true;
}

}  // namespace vyxa

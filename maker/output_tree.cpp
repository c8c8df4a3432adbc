/*
 * Reaches each file's parent directory by walking from a root one descriptor at a time, then
 * builds the file there before it gets its real name. The descriptor from OpenParent fits LookUp
 * and NewFile as their directory. NewFile only borrows it, so a file must be done with before the
 * next OpenParent. Its calls go Create, Write, Finish, Place.
 */
#include "maker/output_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "maker/unique_fd.h"
#include "platform/host_files.h"

namespace vyxa {

namespace host = platform::host;

bool OutputTree::Open(const std::string& directory, std::string& error) {
  std::error_code ec;
  // ec goes unread: OpenStart below decides whether the directory can be used, and its error
  // becomes the message.
  std::filesystem::create_directories(directory, ec);
  // The directory the user names may itself be reached through links; below it none is.
  host::UniqueFd root;
  if (const int why = host::OpenStart(directory, root); why != 0) {
    error = std::strerror(why);
    return false;
  }
  root_ = UniqueFd(root.Release());
  return true;
}

// Goes on from the longest prefix shared with the last call: after a/b/x, a request for a/c/y
// keeps a, drops b and opens c from a. A lone name gives the root itself. Levels entered before a
// failure stay held for the next call.
int OutputTree::OpenParent(const std::vector<std::string>& components, std::string& error) {
  const std::size_t depth = components.empty() ? 0 : components.size() - 1;
  std::size_t shared = 0;
  while (shared < depth && shared < names_.size() && names_[shared] == components[shared]) {
    ++shared;
  }
  names_.resize(shared);
  held_.resize(shared);
  std::string walked;
  for (std::size_t i = 0; i < shared; ++i) walked += (i == 0 ? "" : "/") + components[i];
  for (std::size_t i = shared; i < depth; ++i) {
    const std::string& name = components[i];
    walked += (walked.empty() ? "" : "/") + name;
    // EnterDirectory moves current itself on to the child, so it gets a duplicate and the held
    // parent stays open for later siblings.
    host::UniqueFd current(dup(held_.empty() ? root_.get() : held_.back().get()));
    if (!current.valid()) {
      error = std::strerror(errno);
      return -1;
    }
    int why = host::EnterDirectory(current, name);
    if (why == ENOENT) {
      why = host::MakeDirectoryAt(current.get(), name);
      // EEXIST means the name appeared since the first try; entering it again tells whether it is
      // a directory.
      if (why != 0 && why != EEXIST) {
        error = "cannot make " + walked + ": " + std::strerror(why);
        return -1;
      }
      why = host::EnterDirectory(current, name);
    }
    if (why == ELOOP) {
      error = walked + " is a symbolic link, not followed";
      return -1;
    }
    if (why == ENOTDIR) {
      error = walked + " is not a directory";
      return -1;
    }
    if (why != 0) {
      error = walked + ": " + std::strerror(why);
      return -1;
    }
    names_.push_back(name);
    held_.emplace_back(current.Release());
  }
  return held_.empty() ? root_.get() : held_.back().get();
}

Existing LookUp(int directory, const std::string& name) {
  struct stat st {};
  if (host::StatAt(directory, name, st) != 0) return Existing::kNothing;
  return S_ISDIR(st.st_mode) ? Existing::kDirectory : Existing::kFile;
}

NewFile::~NewFile() {
  // Place empties temp_ only on success, so after kExists, kKept or kFailed the temporary file is
  // removed here.
  if (!temp_.empty()) host::RemoveFileAt(directory_, temp_);
}

bool NewFile::Create(std::string& error) {
  // Only a file made here and now, never one a planted name points to.
  if (const int why = CreateTemporaryFile(directory_, fd_, temp_, cleanup_); why != 0) {
    error = std::strerror(why);
    return false;
  }
  return true;
}

bool NewFile::Write(std::span<const std::uint8_t> bytes, std::string& error) {
  return WriteAll(fd_.get(), bytes, error);
}

bool NewFile::Finish(std::optional<std::time_t> when, std::optional<unsigned> permissions,
                     std::string& error) {
  if (permissions && fchmod(fd_.get(), static_cast<mode_t>(*permissions)) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // The times go on after the last Write, since a later one would change the modification time
  // again.
  if (when) {
    const timespec times[2] = {{*when, 0}, {*when, 0}};
    if (futimens(fd_.get(), times) != 0) {
      error = std::strerror(errno);
      return false;
    }
  }
  // Some file systems report a failed write only at close, so its result counts. Release keeps fd_
  // from closing the same number again.
  if (close(fd_.Release()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

NewFile::Placed NewFile::Place(bool replace, std::string& error,
                               const host::FileIdentity* keep) {
  if (struct stat st {}; replace && keep != nullptr && host::StatAt(directory_, name_, st) == 0 &&
                         host::FileIdentity::Of(st) == *keep) {
    return Placed::kKept;
  }
  // Without leave to replace, the name is taken only where none is, in one step.
  const int why = host::RenameAt(directory_, temp_, directory_, name_, replace);
  if (why == EEXIST && !replace) return Placed::kExists;
  if (why != 0) {
    error = std::strerror(why);
    return Placed::kFailed;
  }
  temp_.clear();
  cleanup_.Forget();
  return Placed::kDone;
}

}  // namespace vyxa

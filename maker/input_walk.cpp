/*
 * Turns the operands into a flat list of inputs, each a path with its stat data. Operand applies
 * the rules for names given by the user, Found those for names met in a directory; both hand
 * directories to Directory, which calls Found for its contents, and files to Add. The list keeps
 * operand order, and within a directory the names are sorted.
 */
#include "maker/input_walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vyxa {
namespace {

constexpr const char* kBrokenLinks = "files not stored: broken symbolic links";

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class InputWalk {
 public:
  InputWalk(bool recursive, const std::vector<struct stat>& skip, Reporter& report)
      : recursive_(recursive), skip_(skip), report_(report) {}

  void Operand(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      // Saved because the lstat below may overwrite errno before the message is made.
      const int error = errno;
      struct stat link {};
      const bool dangling = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
      if (dangling) {
        report_.Problem(path, "broken symbolic link", kBrokenLinks);
      } else {
        report_.Problem(path, std::strerror(error));
      }
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!recursive_) {
        report_.Problem(path, "is a directory (use -r to add its contents)",
                        "directories not stored (use -r to add their contents)");
      } else {
        Directory(path, st);
      }
    } else if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
      // A FIFO named on the command line is read to its end, as a pipe would be.
      Add(path, st);
    } else {
      report_.Problem(path, std::string(KindOf(st.st_mode)) + ", not archived");
    }
  }

  // Moves the list out, so it is called once, after the last operand.
  std::vector<Input> Take() { return std::move(inputs_); }

 private:
  void Found(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      report_.Problem(path, std::strerror(errno));
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      // stat refills st with the target's data, so the tests below and Add see the file pointed
      // to, not the link.
      if (stat(path.c_str(), &st) != 0) {
        report_.Problem(path, "broken symbolic link", kBrokenLinks);
      } else if (S_ISDIR(st.st_mode)) {
        report_.Note(path, "symbolic link to a directory, not followed",
                     "symbolic links to directories, not followed");
      } else if (S_ISREG(st.st_mode)) {
        Add(path, st);
      } else {
        report_.Note(path, std::string("symbolic link to ") + KindOf(st.st_mode) + ", passed over");
      }
    } else if (S_ISDIR(st.st_mode)) {
      Directory(path, st);
    } else if (S_ISREG(st.st_mode)) {
      Add(path, st);
    } else {
      report_.Note(path, std::string(KindOf(st.st_mode)) + ", passed over");
    }
  }

  void Directory(const std::string& path, const struct stat& st) {
    // Without followed links only a mount can make a directory its own descendant.
    for (const struct stat& up : ancestors_) {
      if (SameFile(up, st)) {
        report_.Note(path, "the directory contains itself, not entered again");
        return;
      }
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
      report_.Problem(path, std::strerror(errno));
      return;
    }
    // The names are gathered and the directory closed before descending, so deep trees do not hold
    // a descriptor open per level.
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // Byte order makes the result independent of readdir's order: "B" comes before "a".
    std::sort(names.begin(), names.end());
    // Holds just the chain from the operand down to here, so a directory met again on a separate
    // branch is still entered.
    ancestors_.push_back(st);
    // Both "src" and "src/" give "src/a". The path is not empty here, since stat fails on an empty
    // operand.
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& name : names) Found(prefix + name);
    ancestors_.pop_back();
  }

  void Add(const std::string& path, const struct stat& st) {
    // Compared by device and inode, so another path or a hard link to a skipped file is caught
    // too. A file named twice is added twice.
    for (const struct stat& own : skip_) {
      if (SameFile(own, st)) return;  // never the archive into itself
    }
    inputs_.push_back({path, st});
  }

  bool recursive_;
  // A reference, so the caller's vector must outlive the walk.
  const std::vector<struct stat>& skip_;
  Reporter& report_;
  std::vector<struct stat> ancestors_;
  std::vector<Input> inputs_;
};

}  // namespace

std::vector<Input> CollectInputs(const std::vector<std::string>& operands, bool recursive,
                                 const std::vector<struct stat>& skip, Reporter& report) {
  InputWalk walk(recursive, skip, report);
  for (const std::string& operand : operands) walk.Operand(operand);
  return walk.Take();
}

}  // namespace vyxa

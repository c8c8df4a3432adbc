// Where -x writes: below one directory and nowhere else, through the platform's one way to host
// files for a change. Every component of a name is opened relative to its parent without
// following symbolic links, so no link, wherever it points, is passed through; a file is
// written under a new name of its own and renamed into place only when it is complete.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "maker/signal_cleanup.h"
#include "maker/unique_fd.h"

namespace vyxa {

enum class Existing { kNothing, kFile, kDirectory };  // a link or a device counts as a file

class OutputTree {
 public:
  // Opens the directory, making it (and its parents) when missing.
  bool Open(const std::string& directory, std::string& error);
  // The directory that holds the last component, each one above it made where missing, or -1
  // with error naming the component that is a link or no directory. The descriptor stays the
  // tree's, valid until the next call.
  int OpenParent(const std::vector<std::string>& components, std::string& error);

 private:
  UniqueFd root_;
  // The directories of the last parent, held open while entries go into them: each was entered
  // from the one before (the first from root_), so the next name goes on from the deepest
  // directory it shares with the last one instead of from the top.
  std::vector<std::string> names_;
  std::vector<UniqueFd> held_;
};

Existing LookUp(int directory, const std::string& name);

// A file being written in a directory under a temporary name; Finish gives it its date and
// mode, Place its real name. Not placed, it is removed.
class NewFile {
 public:
  NewFile(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool Create(std::string& error);
  bool Write(std::span<const std::uint8_t> bytes, std::string& error);
  // when: the time to give the file, or nullopt to leave it the time it was written;
  // permissions: its mode bits, or nullopt to leave those it was made with.
  bool Finish(std::optional<std::time_t> when, std::optional<unsigned> permissions,
              std::string& error);
  enum class Placed { kDone, kExists, kKept, kFailed };
  // The finished file under its real name. replace: whatever has that name gives way (a link
  // itself, never what it points to), unless it is the file keep (kKept); otherwise the name
  // is taken only when nothing has it, in one step, so that a file that appeared meanwhile is
  // never replaced (kExists).
  Placed Place(bool replace, std::string& error,
               const platform::host::FileIdentity* keep = nullptr);

 private:
  int directory_;
  std::string name_;
  std::string temp_;
  UniqueFd fd_;
  TemporaryFile cleanup_;  // removed by a signal that ends the run
};

}  // namespace vyxa

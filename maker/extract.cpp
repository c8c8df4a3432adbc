// Extracting (-x): the entries that the NAME patterns select, each checked, written below the
// output directory (or to standard output) and given its date.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "maker/archive_file.h"
#include "maker/entry_expand.h"
#include "maker/host_attributes.h"
#include "maker/options.h"
#include "maker/output_tree.h"
#include "maker/overwrite_question.h"
#include "maker/progress.h"
#include "maker/report.h"
#include "maker/stored_name.h"
#include "platform/dos_time.h"
#include "platform/host_files.h"

namespace vyxa {
namespace {

// Shell patterns on the names as -l shows them with "/": "*" also matches "/", case counts
// as little as it does for DOS, and a pattern that names a directory selects what is below.
class Selection {
 public:
  explicit Selection(const std::vector<std::string>& patterns)
      : patterns_(patterns), matched_(patterns.size(), false) {}

  // Whether some pattern selects the name, with nothing noted: safe on any thread.
  bool WouldSelect(const std::string& hostName) const {
    if (patterns_.empty()) return true;
    for (const std::string& pattern : patterns_) {
      if (fnmatch(pattern.c_str(), hostName.c_str(), FNM_CASEFOLD | FNM_LEADING_DIR) == 0) {
        return true;
      }
    }
    return false;
  }

  bool Selects(const std::string& hostName) {
    if (patterns_.empty()) return true;
    bool any = false;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      if (fnmatch(patterns_[i].c_str(), hostName.c_str(), FNM_CASEFOLD | FNM_LEADING_DIR) == 0) {
        matched_[i] = true;
        any = true;
      }
    }
    return any;
  }

  void ReportUnmatched(Reporter& report) const {
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      if (!matched_[i]) report.Problem(patterns_[i], "no entry matches");
    }
  }

 private:
  const std::vector<std::string>& patterns_;
  std::vector<bool> matched_;
};

unsigned CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class Extraction {
 public:
  Extraction(const Options& o, ArchiveReader& archive, Progress& progress, Reporter& report)
      : options_(o),
        archive_(archive),
        question_(o.overwrite),
        progress_(progress),
        report_(report) {}

  bool OpenTree(std::string& error) {
    return tree_.Open(options_.directory.empty() ? "." : options_.directory, error);
  }

  // The entries to files are expanded ahead on a thread of their own, while the files before
  // them are written; a stream is read once, by this thread alone.
  void ExpandAheadOf(const Selection& selection) {
    if (options_.toStdout) return;
    ahead_.Start(archive_, [&selection](const ArchiveEntry& e) {
      return selection.WouldSelect(HostForm(e.name)) && UnsafeNameProblem(e.name) == nullptr &&
             EntryHeaderProblem(e).empty();
    });
  }

  void Entry(const ArchiveEntry& e) {
    const std::uint64_t size = e.header.uncompressedSize;
    given_ = 0;
    Handle(e);
    if (given_ < size) progress_.Add(size - given_);
  }

 private:
  void Handle(const ArchiveEntry& e) {
    const std::string shown = HostForm(e.name);
    if (const char* bad = UnsafeNameProblem(e.name)) {
      report_.Problem(shown, std::string("refused: ") + bad);
      return;
    }
    if (const std::string bad = EntryHeaderProblem(e); !bad.empty()) {
      report_.Problem(shown, bad);
      return;
    }
    if (options_.toStdout) {
      ToStdout(e, shown);
    } else {
      ToFile(e);
    }
  }

  // What the decoders give goes out as it comes, intact or not; the verdict follows.
  void ToStdout(const ArchiveEntry& e, const std::string& shown) {
    std::string error;
    const Expansion x = ExpandEntry(*buffers_, e, archive_, [&](std::span<const std::uint8_t> block) {
      Count(block.size());
      return WriteAll(STDOUT_FILENO, block, error);
    });
    if (x.stopped) {
      report_.Problem(shown, "cannot write to standard output: " + error);
    } else if (x.problem != nullptr) {
      report_.Problem(shown, x.problem);
    }
  }

  void ToFile(const ArchiveEntry& e) {
    const std::vector<std::string> parts = HostComponents(e.name);
    if (parts.empty()) {
      report_.Problem(HostForm(e.name), "refused: the name folds to nothing");
      return;
    }
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
    std::string error;
    const int parent = tree_.OpenParent(parts, error);
    if (parent < 0) {
      report_.Problem(path, "refused: " + error);
      return;
    }
    const std::string& leaf = parts.back();
    if (IsTheArchive(parent, leaf)) {
      report_.Problem(path, "is the archive being read, not replaced");
      return;
    }
    // Whether what has the name may give way: asked (or decided by -o) about a file that is
    // there now; a file that appears later is asked about when it is met.
    bool mayReplace = options_.overwrite == Overwrite::kAlways;
    switch (LookUp(parent, leaf)) {
      case Existing::kDirectory:
        report_.Problem(path, "is a directory, not replaced", "directories not replaced");
        return;
      case Existing::kFile:
        if (!MayReplace(path)) return;
        mayReplace = true;
        break;
      case Existing::kNothing:
        break;
    }
    NewFile file(parent, leaf);
    if (!file.Create(error)) {
      report_.Problem(path, "cannot create: " + error);
      return;
    }
    auto write = [&](std::span<const std::uint8_t> block) {
      Count(block.size());
      return file.Write(block, error);
    };
    Expansion x;
    if (std::optional<ExpandAhead::Made> made = ahead_.Take(e.headerOffset)) {
      x = made->verdict;
      if (!made->bytes.empty() && !write(made->bytes)) x.stopped = true;
    } else {
      x = ExpandEntry(*buffers_, e, archive_, write);
    }
    if (x.stopped) {
      report_.Problem(path, "cannot write: " + error);
      return;
    }
    if (x.problem != nullptr) {
      // A damaged entry never takes the place of a file; -p still gives its bytes.
      report_.Problem(path, std::string(x.problem) + ", not extracted");
      return;
    }
    const std::optional<HostAttributes> host = FindHostAttributes(e.extra);
    std::optional<unsigned> permissions;
    if (host) permissions = host->permissions & ~umask_;
    if (!file.Finish(ModificationTimeOf(e, host), permissions, error)) {
      report_.Problem(path, "cannot write: " + error);
      return;
    }
    const platform::host::FileIdentity* keep = archiveId_ ? &*archiveId_ : nullptr;
    NewFile::Placed placed = file.Place(mayReplace, error, keep);
    if (placed == NewFile::Placed::kExists) {
      // It appeared while the entry was expanded: asked about now, as any file that is there.
      if (!MayReplace(path)) return;
      placed = file.Place(true, error, keep);
    }
    if (placed == NewFile::Placed::kKept) {
      report_.Problem(path, "is the archive being read, not replaced");
      return;
    }
    if (placed != NewFile::Placed::kDone) {
      report_.Problem(path, "cannot write: " + error);
      return;
    }
    report_.Line("extracted " + path);
  }

  // The exact time the entry keeps, else the one its DOS stamp names; nullopt when neither
  // names an instant, which leaves the file the time it was written, as in the extractor.
  static std::optional<std::time_t> ModificationTimeOf(const ArchiveEntry& e,
                                                       const std::optional<HostAttributes>& host) {
    if (host && IsPlausibleTime(host->modified)) return static_cast<std::time_t>(host->modified);
    std::time_t t;
    if (platform::DosStampToTime((std::uint32_t{e.header.fileDate} << 16) | e.header.fileTime, t)) {
      return t;
    }
    return std::nullopt;
  }

  // Whether the name is the archive itself, by any of its names: replaced, it would lose the
  // entries not yet read to the bytes of one of them.
  bool IsTheArchive(int parent, const std::string& leaf) const {
    struct stat st {};
    return archiveId_ && platform::host::StatAt(parent, leaf, st) == 0 &&
           platform::host::FileIdentity::Of(st) == *archiveId_;
  }

  bool MayReplace(const std::string& path) {
    progress_.Hide();
    switch (question_.Ask(path)) {
      case OverwriteQuestion::Answer::kReplace:
        return true;
      case OverwriteQuestion::Answer::kKeep:
        report_.Problem(path, "exists, not replaced", "files exist, not replaced");
        return false;
      case OverwriteQuestion::Answer::kNoTerminal:
        report_.Problem(path, "exists, not replaced (no terminal to ask; -o replaces files)",
                        "files exist, not replaced (no terminal to ask; -o replaces files)");
        return false;
    }
    return false;
  }

  void Count(std::uint64_t bytes) {
    given_ += bytes;
    progress_.Add(bytes);
  }

  const Options& options_;
  ArchiveReader& archive_;
  OutputTree tree_;
  ExpansionScratch buffers_ = MakeExpansionScratch();
  // Last: its thread ends before anything it reads from goes.
  ExpandAhead ahead_;
  OverwriteQuestion question_;
  Progress& progress_;
  Reporter& report_;
  std::uint64_t given_ = 0;  // bytes of the current entry counted in the progress
  const std::optional<platform::host::FileIdentity> archiveId_ = archive_.identity();
  unsigned umask_ = CurrentUmask();
};

}  // namespace

int ExtractArchive(const Options& o) {
  std::string path;
  ArchiveReader reader;
  std::string error;
  if (!OpenArchiveToRead(o.archive, reader, path, error)) {
    std::fprintf(stderr, "vyxa: %s: %s\n", Printable(path).c_str(), error.c_str());
    return kExitInputProblem;
  }
  // A first walk over the headers for the bytes to come, a second that extracts; a stream is
  // walked once.
  Selection selection(o.names);
  std::uint64_t total = reader.streaming() ? kUnknownTotal : 0;
  ArchiveEntry e;
  if (!reader.streaming()) {
    while (reader.Next(e)) {
      if (selection.Selects(HostForm(e.name))) total += e.header.uncompressedSize;
    }
    reader.Rewind();
  }

  Reporter report(o.verbose);
  Progress progress(total);
  report.SetProgress(&progress);
  Extraction extraction(o, reader, progress, report);
  if (!o.toStdout && !extraction.OpenTree(error)) {
    report.Problem(o.directory.empty() ? "." : o.directory, error);
    return kExitInputProblem;
  }
  extraction.ExpandAheadOf(selection);
  while (reader.Next(e)) {
    if (selection.Selects(HostForm(e.name))) extraction.Entry(e);
  }
  progress.Hide();
  selection.ReportUnmatched(report);
  if (!reader.complete()) report.Problem(path, "damaged archive: " + reader.problem());
  return report.HadProblem() ? kExitInputProblem : kExitOk;
}

}  // namespace vyxa

// Making an archive: the inputs collected, their stored names planned, then each file read in
// blocks, encoded and written to the new archive as it is read. An existing archive is
// updated: its entries are copied through as they stand, each one that a file of the same
// name replaces is encoded anew in its place, and the other files follow.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "maker/archive_file.h"
#include "maker/dos_names.h"
#include "maker/encode_io.h"
#include "maker/entry_codec.h"
#include "maker/host_attributes.h"
#include "maker/input_walk.h"
#include "maker/options.h"
#include "maker/progress.h"
#include "maker/report.h"
#include "maker/stored_name.h"
#include "maker/update_lock.h"

namespace vyxa {
namespace {

struct PlannedEntry {
  const Input* input;
  std::string storedName;
};

// A stored name as DOS compares names: ASCII case folded, both separators alike.
std::string FoldName(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch == '/') ch = '\\';
  }
  return s;
}

// The line that sums up many files refused for one reason: "482 files not stored: paths
// longer than 79 characters".
std::string NotStored(std::string_view why) {
  static constexpr std::pair<std::string_view, std::string_view> kPlural[] = {
      {"absolute names are not stored", "absolute names"},
      {"names with \"..\" are not stored", "names with \"..\""},
      {"the name has no code page 437 form", "names with no code page 437 form"},
      {"the name is longer than 255 bytes", "names longer than 255 bytes"},
      {"the name reaches outside the directory or cannot be a DOS name",
       "names that reach outside the directory or cannot be DOS names"},
      {"the name is longer than the 79 characters of a DOS path",
       "paths longer than 79 characters"},
      {"empty name", "empty names"},
  };
  for (const auto& [one, many] : kPlural) {
    if (why == one) return std::string("files not stored: ").append(many);
  }
  return std::string("files not stored: ").append(why);
}

// The stored name of every input, before any file is read: names that cannot be stored are
// refused, two inputs never get the same name (DOS compares names without case), and names
// that are not 8.3 get a warning, or with --dos-names a short form that is shown.
std::vector<PlannedEntry> PlanNames(const std::vector<Input>& inputs, bool dosNames,
                                    Reporter& report) {
  std::vector<PlannedEntry> made;
  StrippedParts anyStripped;
  for (const Input& input : inputs) {
    std::string error;
    StrippedParts stripped;
    if (const auto stored = MakeStoredName(input.path, error, &stripped)) {
      made.push_back({&input, *stored});
      anyStripped.leadingSlash |= stripped.leadingSlash;
      anyStripped.climbing |= stripped.climbing;
    } else {
      report.Problem(input.path, "refused: " + error, NotStored(error));
    }
  }
  // Once a run: names are stored relative, so that they are extracted below a directory.
  if (anyStripped.leadingSlash) report.Notice("leading / removed from stored names");
  if (anyStripped.climbing) report.Notice("leading parts up to a .. removed from stored names");
  DosNameMapper mapper;
  if (dosNames) {
    // Names that are already DOS names keep them; short forms are made around them.
    for (const PlannedEntry& p : made) mapper.Reserve(p.storedName);
  }
  std::vector<PlannedEntry> planned;
  std::set<std::string> taken;
  for (PlannedEntry& p : made) {
    const std::string& path = p.input->path;
    const std::string original = p.storedName;
    if (dosNames) p.storedName = mapper.Map(original);
    if (const char* bad = StoredNameProblem(p.storedName)) {
      report.Problem(path, std::string("refused: ") + bad, NotStored(bad));
      continue;
    }
    if (!taken.insert(FoldName(p.storedName)).second) {
      report.Problem(path, "refused: an entry of that name is already in the archive",
                     "files not stored: an entry of the same name is already in the archive");
      continue;
    }
    if (p.storedName != original) {
      report.Line(path + " -> " + DisplayName(p.storedName));
    } else if (!IsDosPath(p.storedName)) {
      report.Note(path,
                  "not a DOS 8.3 name: a DOS extractor would cut it (--dos-names stores a "
                  "short form)",
                  "names are not DOS 8.3 names, which a DOS extractor would cut "
                  "(--dos-names stores short forms)");
    }
    planned.push_back(std::move(p));
  }
  return planned;
}

enum class Outcome { kAdded, kPassedOver, kArchiveFailed };

// One input read block by block, encoded and written as the next entry while it is read; its
// header is completed once the data is there. An input that cannot be archived leaves nothing
// in the archive.
Outcome ArchiveInput(ArchiveWriter& writer, const PlannedEntry& p, const EncodingPlan& plan,
                     const std::string& spillDirectory, Progress& progress, Reporter& report) {
  const std::string& path = p.input->path;
  const bool fifo = S_ISFIFO(p.input->info.st_mode);
  // The progress line counts each file at the size it had when it was looked at, a FIFO at
  // the bytes read from it (the run's total is then unknown).
  const std::uint64_t expected =
      fifo ? ~std::uint64_t{0} : static_cast<std::uint64_t>(p.input->info.st_size);
  std::uint64_t credited = 0;
  auto credit = [&](std::uint64_t upTo) {
    upTo = std::min(upTo, expected);
    if (upTo > credited) progress.Add(upTo - credited);
    credited = std::max(credited, upTo);
  };
  auto passOver = [&](const std::string& why) {
    report.Problem(path, why);
    if (!fifo) credit(expected);
    return Outcome::kPassedOver;
  };
  auto archiveFailed = [&](const std::string& why) {
    report.Problem(path, "cannot write the archive: " + why);
    return Outcome::kArchiveFailed;
  };

  InputSource input;
  std::string error;
  if (!input.Open(path, fifo, error)) return passOver(error);
  // A stream is read once: a plan that reads its input again reads a copy.
  bool spoolFailed = false;
  if (!input.rereadable() && ReadsInputAgain(plan) &&
      !input.Spool(spillDirectory, error, &spoolFailed, credit)) {
    return spoolFailed ? archiveFailed(error) : passOver(error);
  }
  // One instant for the DOS stamp and the exact time, taken before the data is read.
  const std::time_t modified = input.ModificationTime();
  const auto attributes =
      EncodeHostAttributes({static_cast<std::uint16_t>(p.input->info.st_mode & 0777u), modified});
  if (!writer.BeginEntry(p.storedName, attributes, error)) return archiveFailed(error);
  const EntryEncoding made = EncodeEntry(input, plan, spillDirectory, writer, credit);
  if (!fifo) credit(expected);
  switch (made.failure) {
    case EntryEncoding::Failure::kArchive:
      return archiveFailed(made.error);
    case EntryEncoding::Failure::kInput:
      if (!writer.AbandonEntry(error)) return archiveFailed(error);
      return passOver(made.error);
    case EntryEncoding::Failure::kNone:
      break;
  }
  const EntryFields fields{made.method, ToDosStamp(modified), made.read.crc,
                           static_cast<std::uint32_t>(made.written),
                           static_cast<std::uint32_t>(made.read.size)};
  if (!writer.FinishEntry(fields, error)) return archiveFailed(error);
  return Outcome::kAdded;
}

// Where temporary data goes: beside the archive, which needs the room anyway; for an archive
// written to standard output, the temporary directory.
std::string DirectoryOf(const std::string& path) {
  if (path == kStandardStream) {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int NothingArchived(const std::string& archivePath, bool existed, Reporter& report) {
  report.Problem(archivePath, existed ? "nothing archived; the archive is left as it was"
                                      : "nothing archived; no archive made");
  return kExitInputProblem;
}

// What is there under the archive's name before the run. An archive, with every entry up to
// its end signature, is updated; a file that is no archive is never replaced, nor is one cut
// off or damaged, whose rest would be lost. An empty file holds nothing to lose.
enum class OldArchive { kNone, kArchive, kRefused };

// path: the file the name leads to; archivePath, the name as given, for messages.
OldArchive LookAtOldArchive(const std::string& path, const std::string& archivePath,
                            const std::optional<struct stat>& info, ArchiveReader& old,
                            Reporter& report) {
  if (!info) return OldArchive::kNone;
  if (S_ISDIR(info->st_mode)) {
    report.Problem(archivePath, "is a directory");
    return OldArchive::kRefused;
  }
  if (!S_ISREG(info->st_mode)) {
    // A pipe or a device is never an archive to update, nor a name to put one in its place.
    report.Problem(archivePath, "not a regular file, not replaced");
    return OldArchive::kRefused;
  }
  if (info->st_size == 0) return OldArchive::kNone;
  std::string error;
  if (!old.Open(path, error)) {
    report.Problem(archivePath, error);
    return OldArchive::kRefused;
  }
  if (!old.StartsAsArchive()) {
    report.Problem(archivePath, "not a VYX archive");
    return OldArchive::kRefused;
  }
  ArchiveEntry e;
  while (old.Next(e)) {
  }
  if (!old.complete()) {
    report.Problem(archivePath, "damaged archive (" + old.problem() + "), not updated");
    return OldArchive::kRefused;
  }
  old.Rewind();
  return OldArchive::kArchive;
}

// The new archive, entry by entry: the old one's entries (when there is one) in their order,
// each of a name that an input has replaced by that input where it stood, then the other
// inputs. An input that cannot be archived leaves the old entry of its name as it was.
class ArchivePlan {
 public:
  ArchivePlan(const std::vector<PlannedEntry>& planned, ArchiveWriter& writer,
              const EncodingPlan& plan, const std::string& spillDirectory, Progress& progress,
              Reporter& report)
      : planned_(planned),
        writer_(writer),
        plan_(plan),
        spillDirectory_(spillDirectory),
        progress_(progress),
        report_(report),
        state_(planned.size(), State::kWaiting) {
    for (std::size_t i = 0; i < planned.size(); ++i) byName_[FoldName(planned[i].storedName)] = i;
  }

  // false when the archive could not be written (the run is over).
  bool Update(ArchiveReader& old) {
    ArchiveEntry e;
    while (old.Next(e)) {
      const auto it = byName_.find(FoldName(e.name));
      if (it != byName_.end()) {
        State& state = state_[it->second];
        if (state == State::kWaiting) {
          const Outcome outcome = Add(it->second);
          if (outcome == Outcome::kArchiveFailed) return false;
          state = outcome == Outcome::kAdded ? State::kReplaced : State::kKept;
        }
        if (state == State::kReplaced) continue;  // the new content stands in its place
      }
      std::string error;
      if (!writer_.CopyEntry(old, e, error)) {
        report_.Problem(DisplayName(e.name), "cannot write the archive: " + error);
        return false;
      }
    }
    return true;
  }

  bool AddTheRest() {
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      if (state_[i] != State::kWaiting) continue;
      const Outcome outcome = Add(i);
      if (outcome == Outcome::kArchiveFailed) return false;
      state_[i] = outcome == Outcome::kAdded ? State::kReplaced : State::kKept;
    }
    return true;
  }

  std::size_t added() const { return added_; }

 private:
  enum class State { kWaiting, kReplaced, kKept };

  Outcome Add(std::size_t i) {
    const Outcome outcome =
        ArchiveInput(writer_, planned_[i], plan_, spillDirectory_, progress_, report_);
    if (outcome == Outcome::kAdded) ++added_;
    return outcome;
  }

  const std::vector<PlannedEntry>& planned_;
  ArchiveWriter& writer_;
  const EncodingPlan& plan_;
  const std::string& spillDirectory_;
  Progress& progress_;
  Reporter& report_;
  std::unordered_map<std::string, std::size_t> byName_;
  std::vector<State> state_;
  std::size_t added_ = 0;
};

}  // namespace

int CreateArchive(const Options& o) {
  const bool toStdout = o.archive == kStandardStream;
  const std::string archivePath = toStdout ? o.archive : ArchivePathOf(o.archive);
  Reporter report(o.verbose);
  std::optional<struct stat> archiveInfo;
  UpdateLock lock;  // before the writer, which it outlives
  ArchiveReader old;
  OldArchive existing = OldArchive::kNone;
  if (toStdout) {
    if (isatty(STDOUT_FILENO) == 1) {
      report.Notice("the archive is not written to a terminal (redirect standard output)");
      return kExitInputProblem;
    }
    // Result lines would go into the archive.
    report.SetLinesToStandardError();
    if (struct stat st{}; fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) archiveInfo = st;
  } else {
    // Held from before the old archive is read until the new one has taken its place.
    std::string error;
    const auto waiting = [&] {
      report.Notice("waiting for another update of " + Printable(archivePath) + " to end");
    };
    if (!lock.Acquire(archivePath, waiting, error)) {
      report.Problem(archivePath, "cannot write the archive: " + error);
      return kExitInputProblem;
    }
    if (lock.existed()) archiveInfo = lock.locked();
    existing = LookAtOldArchive(lock.path(), archivePath, archiveInfo, old, report);
    if (existing == OldArchive::kRefused) return kExitInputProblem;
    if (archiveInfo && S_ISREG(archiveInfo->st_mode) && archiveInfo->st_nlink > 1) {
      report.Notice(Printable(archivePath) +
                    " has other names (hard links): they keep the archive as it was");
    }
  }

  // The run's own files are no inputs: the archive, and the stand-in that holds a new one's
  // name.
  std::vector<struct stat> own;
  if (archiveInfo) own.push_back(*archiveInfo);
  if (const std::optional<struct stat> standIn = lock.standIn()) own.push_back(*standIn);
  const std::vector<Input> inputs = CollectInputs(o.names, o.recursive, own, report);
  const std::vector<PlannedEntry> planned = PlanNames(inputs, o.dosNames, report);
  report.Flush();  // what the names showed, before the long part
  const bool keepsOld = !toStdout && archiveInfo.has_value();
  if (planned.empty()) return NothingArchived(archivePath, keepsOld, report);

  ArchiveWriter writer;
  std::string error;
  const std::string spillDirectory = DirectoryOf(archivePath);
  if (toStdout) {
    writer.OpenStream(STDOUT_FILENO, spillDirectory);
  } else if (!writer.Open(lock, error)) {
    report.Problem(archivePath, "cannot write the archive: " + error);
    return kExitInputProblem;
  }
  std::uint64_t total = 0;
  for (const PlannedEntry& p : planned) {
    // A FIFO's size is known only at its end, and so the run's total.
    if (S_ISFIFO(p.input->info.st_mode)) {
      total = kUnknownTotal;
      break;
    }
    total += static_cast<std::uint64_t>(p.input->info.st_size);
  }
  Progress progress(total);
  report.SetProgress(&progress);
  const EncodingPlan plan = PlanEncoding(o.method, o.level);
  ArchivePlan entries(planned, writer, plan, spillDirectory, progress, report);
  if ((existing == OldArchive::kArchive && !entries.Update(old)) || !entries.AddTheRest()) {
    return kExitInputProblem;
  }
  progress.Hide();
  if (entries.added() == 0) return NothingArchived(archivePath, keepsOld, report);
  if (!writer.Commit(error)) {
    report.Problem(archivePath, "cannot write the archive: " + error);
    return kExitInputProblem;
  }
  return report.HadProblem() ? kExitInputProblem : kExitOk;
}

}  // namespace vyxa

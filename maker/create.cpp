// Making an archive: the inputs collected, their stored names planned, then each file read in
// blocks, encoded and written to the new archive as it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

namespace vyxa {
namespace {

struct PlannedEntry {
  const Input* input;
  std::string storedName;
};

std::string FoldCase(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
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
  for (const Input& input : inputs) {
    std::string error;
    if (const auto stored = MakeStoredName(input.path, error)) {
      made.push_back({&input, *stored});
    } else {
      report.Problem(input.path, "refused: " + error, NotStored(error));
    }
  }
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
    if (!taken.insert(FoldCase(p.storedName)).second) {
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
  // The progress line counts each file at the size it had when it was looked at.
  const std::uint64_t expected = fifo ? 0 : static_cast<std::uint64_t>(p.input->info.st_size);
  std::uint64_t credited = 0;
  auto credit = [&](std::uint64_t upTo) {
    upTo = std::min(upTo, expected);
    if (upTo > credited) progress.Add(upTo - credited);
    credited = std::max(credited, upTo);
  };
  auto passOver = [&](const std::string& why) {
    report.Problem(path, why);
    credit(expected);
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
  if (!input.rereadable() && ReadsInputAgain(plan) &&
      !input.Spool(spillDirectory, nullptr, error)) {
    return passOver(error);
  }
  // One instant for the DOS stamp and the exact time, taken before the data is read.
  const std::time_t modified = input.ModificationTime();
  const auto attributes =
      EncodeHostAttributes({static_cast<std::uint16_t>(p.input->info.st_mode & 0777u), modified});
  if (!writer.BeginEntry(p.storedName, attributes, error)) return archiveFailed(error);
  const auto size = static_cast<double>(input.sizeHint());
  const EntryEncoding made = EncodeEntry(input, plan, spillDirectory, writer, [&](double share) {
    credit(static_cast<std::uint64_t>(share * size));
  });
  credit(expected);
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

// Where temporary data goes: beside the archive, which needs the room anyway.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int NothingArchived(const std::string& archivePath, bool existed, Reporter& report) {
  report.Problem(archivePath, existed ? "nothing archived; the archive is left as it was"
                                      : "nothing archived; no archive made");
  return kExitInputProblem;
}

}  // namespace

int CreateArchive(const Options& o) {
  const std::string archivePath = ArchivePathOf(o.archive);
  Reporter report(o.verbose);
  std::optional<struct stat> archiveInfo;
  if (struct stat st{}; stat(archivePath.c_str(), &st) == 0) archiveInfo = st;

  const std::vector<Input> inputs = CollectInputs(o.names, o.recursive, archiveInfo, report);
  const std::vector<PlannedEntry> planned = PlanNames(inputs, o.dosNames, report);
  report.Flush();  // what the names showed, before the long part
  if (planned.empty()) return NothingArchived(archivePath, archiveInfo.has_value(), report);

  ArchiveWriter writer;
  std::string error;
  if (!writer.Open(archivePath, error)) {
    report.Problem(archivePath, "cannot write the archive: " + error);
    return kExitInputProblem;
  }
  std::uint64_t total = 0;
  for (const PlannedEntry& p : planned) total += static_cast<std::uint64_t>(p.input->info.st_size);
  Progress progress(total);
  report.SetProgress(&progress);
  const EncodingPlan plan = PlanEncoding(o.method, o.level);
  const std::string spillDirectory = DirectoryOf(archivePath);
  std::size_t added = 0;
  for (const PlannedEntry& p : planned) {
    const Outcome outcome = ArchiveInput(writer, p, plan, spillDirectory, progress, report);
    if (outcome == Outcome::kArchiveFailed) return kExitInputProblem;
    if (outcome == Outcome::kAdded) ++added;
  }
  progress.Hide();
  if (added == 0) return NothingArchived(archivePath, archiveInfo.has_value(), report);
  if (!writer.Commit(error)) {
    report.Problem(archivePath, "cannot write the archive: " + error);
    return kExitInputProblem;
  }
  return report.HadProblem() ? kExitInputProblem : kExitOk;
}

}  // namespace vyxa

// Making an archive: the inputs collected, their stored names planned, then each file read,
// encoded and written to the new archive in turn.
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
#include <vector>

#include "extractor/archive/crc.h"
#include "maker/archive_file.h"
#include "maker/dos_names.h"
#include "maker/entry_codec.h"
#include "maker/input_walk.h"
#include "maker/options.h"
#include "maker/progress.h"
#include "maker/report.h"
#include "maker/stored_name.h"

namespace vyxa {
namespace {

constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 31;
constexpr const char* kTooLarge = "refused: files of 2 GiB (2^31 bytes) or more cannot be stored";
// The trials of the best method that the encoder announces: shrink, then reduce 1 to 4.
constexpr unsigned kBestTrials = vyx::kReduced4 - vyx::kShrunk + 1;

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
      report.Problem(input.path, "refused: " + error);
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
      report.Problem(path, std::string("refused: ") + bad);
      continue;
    }
    if (!taken.insert(FoldCase(p.storedName)).second) {
      report.Problem(path, "refused: an entry of that name is already in the archive");
      continue;
    }
    if (p.storedName != original) {
      report.Line(path + " -> " + DisplayName(p.storedName));
    } else if (!IsDosPath(p.storedName)) {
      report.Note(path,
                  "not a DOS 8.3 name: a DOS extractor would cut it (--dos-names stores a "
                  "short form)");
    }
    planned.push_back(std::move(p));
  }
  return planned;
}

// The whole file, read through the descriptor that was checked to be a regular file, and the
// time it was last changed.
bool ReadInput(const std::string& path, std::vector<std::uint8_t>& data, std::time_t& mtime,
               std::string& error) {
  // O_NONBLOCK: a name that has become a FIFO since it was looked at must not hang the run.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) error = std::strerror(errno);
  if (ok && !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ok = false;
  }
  if (ok && static_cast<std::uint64_t>(st.st_size) >= kSizeLimit) {
    error = kTooLarge;
    ok = false;
  }
  data.clear();
  if (ok) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t block[65536];
  while (ok) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (data.size() + static_cast<std::size_t>(n) >= kSizeLimit) {
      error = kTooLarge;  // it grew while it was read
      ok = false;
    } else {
      data.insert(data.end(), block, block + n);
    }
  }
  close(fd);
  mtime = st.st_mtime;
  return ok;
}

enum class Outcome { kAdded, kPassedOver, kArchiveFailed };

// One input read, encoded and written as the next entry.
Outcome ArchiveInput(ArchiveWriter& writer, const PlannedEntry& p, MethodChoice method,
                     Progress& progress, Reporter& report) {
  const std::string& path = p.input->path;
  std::vector<std::uint8_t> data;
  std::time_t mtime = 0;
  std::string error;
  if (!ReadInput(path, data, mtime, error)) {
    report.Problem(path, error);
    progress.Add(static_cast<std::uint64_t>(p.input->info.st_size));
    return Outcome::kPassedOver;
  }
  // Progress in shares of the file, one per trial the encoder announces.
  const std::uint64_t size = data.size();
  const unsigned trials = method == MethodChoice::kBest ? kBestTrials : 1;
  unsigned started = 0;
  std::uint64_t credited = 0;
  const EncodedEntry entry = EncodeEntry(data, method, [&](std::uint16_t) {
    const std::uint64_t due = std::min(size, size * started / trials);
    progress.Add(due - credited);
    credited = due;
    ++started;
  });
  progress.Add(size - credited);
  if (!writer.Add(p.storedName, ToDosStamp(mtime), vyx::Crc(data.data(), data.size()),
                  static_cast<std::uint32_t>(data.size()), entry, error)) {
    report.Problem(path, "cannot write the archive: " + error);
    return Outcome::kArchiveFailed;
  }
  return Outcome::kAdded;
}

int NothingArchived(const std::string& archivePath, bool existed, Reporter& report) {
  report.Problem(archivePath, existed ? "nothing archived; the archive is left as it was"
                                      : "nothing archived; no archive made");
  return kExitInputProblem;
}

}  // namespace

int CreateArchive(const Options& o) {
  const std::string archivePath = ArchivePathOf(o.archive);
  Reporter report;
  std::optional<struct stat> archiveInfo;
  if (struct stat st{}; stat(archivePath.c_str(), &st) == 0) archiveInfo = st;

  const std::vector<Input> inputs = CollectInputs(o.names, o.recursive, archiveInfo, report);
  const std::vector<PlannedEntry> planned = PlanNames(inputs, o.dosNames, report);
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
  std::size_t added = 0;
  for (const PlannedEntry& p : planned) {
    const Outcome outcome = ArchiveInput(writer, p, o.method, progress, report);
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

// Listing (-l) and testing (-t) an existing archive.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "maker/archive_file.h"
#include "maker/entry_codec.h"
#include "maker/entry_expand.h"
#include "maker/host_attributes.h"
#include "maker/options.h"
#include "maker/progress.h"
#include "maker/report.h"
#include "maker/stored_name.h"

namespace vyxa {
namespace {

// A method without a name is shown by its number, as in "method99".
std::string MethodLabel(std::uint16_t method) {
  const char* name = MethodName(method);
  return name != nullptr ? name : "method" + std::to_string(method);
}

// Signed arithmetic lets an entry that grew show a negative figure: 1000 bytes packed to 250 give
// 750 * 100 / 1000 = "75%", 100 packed to 110 give "-10%". The division drops the fraction, and
// size 0 is answered first because it would be the divisor.
std::string SavedPercent(std::uint64_t size, std::uint64_t packed) {
  if (size == 0) return "0%";
  return std::to_string((static_cast<std::int64_t>(size) - static_cast<std::int64_t>(packed)) *
                        100 / static_cast<std::int64_t>(size)) +
         "%";
}

// The listing's columns are as wide as their widest cell and one blank apart, so that with an
// 8.3 name a row fits 80 columns even at the largest sizes. The widths come from a first walk
// over the headers and the rows from a second, so no row is kept. Verbose, the host's mode and
// exact time stand before the name.
using Row = std::vector<std::string>;

class Table {
 public:
  explicit Table(bool verbose) : verbose_(verbose) {
    rightAligned_ = {false, true, true, true, false, false, false};
    if (verbose_) rightAligned_.insert(rightAligned_.end(), {false, false});
    rightAligned_.push_back(false);
    width_.assign(rightAligned_.size(), 0);
  }

  bool verbose() const { return verbose_; }

  void Measure(const Row& r) {
    for (std::size_t c = 0; c + 1 < r.size(); ++c) width_[c] = std::max(width_[c], r[c].size());
  }

  void Print(const Row& r) const {
    std::string line;
    for (std::size_t c = 0; c < r.size(); ++c) {
      const std::string& cell = r[c];
      const bool last = c + 1 == r.size();
      // A stream's widths are set before its rows are seen; a cell wider than that (an
      // unknown method's number, a packed size far above the size) pushes the rest along.
      const std::size_t pad = last || cell.size() >= width_[c] ? 0 : width_[c] - cell.size();
      if (rightAligned_[c]) line.append(pad, ' ');
      line += cell;
      if (!rightAligned_[c]) line.append(pad, ' ');
      if (!last) line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }

  void Rule(bool full) const {
    Row r(width_.size());
    for (std::size_t c = 0; c < r.size(); ++c) {
      const bool last = c + 1 == r.size();
      const bool shown = full || c < 4 || last;
      r[c] = shown ? std::string(last ? 4 : width_[c], '-') : "";
    }
    Print(r);
  }

  // The cells of the verbose columns, before the name.
  void AddVerbose(Row& r, std::string mode, std::string modified) const {
    if (verbose_) r.insert(r.end() - 1, {std::move(mode), std::move(modified)});
  }

 private:
  bool verbose_;
  std::vector<bool> rightAligned_;
  std::vector<std::size_t> width_;
};

Row HeaderRow(const Table& t) {
  Row r = {"Method", "Size", "Packed", "Saved", "Date", "Time", "CRC", "Name"};
  t.AddVerbose(r, "Mode", "Modified");
  return r;
}

// "rwxr-x---"
std::string PermissionText(unsigned bits) {
  std::string text = "rwxrwxrwx";
  for (unsigned i = 0; i < 9; ++i) {
    if ((bits & (0400u >> i)) == 0) text[i] = '-';
  }
  return text;
}

// The exact time in local time, "2003-01-28 23:59:59".
std::string ExactTimeText(std::int64_t seconds) {
  if (!IsPlausibleTime(seconds)) return "?";
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32];
  if (localtime_r(&t, &tm) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) {
    return "?";
  }
  return text;
}

Row EntryRow(const Table& t, const ArchiveEntry& e) {
  const vyx::FixedHeader& h = e.header;
  char date[16];
  char time[16];
  char crc[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1980u + (h.fileDate >> 9),
                (h.fileDate >> 5) & 15u, h.fileDate & 31u);
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", h.fileTime >> 11u, (h.fileTime >> 5) & 63u,
                (h.fileTime & 31u) * 2u);
  std::snprintf(crc, sizeof crc, "%08x", h.crc);
  Row r = {MethodLabel(h.method),
           std::to_string(h.uncompressedSize),
           std::to_string(h.compressedSize),
           SavedPercent(h.uncompressedSize, h.compressedSize),
           date,
           time,
           crc,
           DisplayName(e.name)};
  if (t.verbose()) {
    const std::optional<HostAttributes> host = FindHostAttributes(e.extra);
    t.AddVerbose(r, host ? PermissionText(host->permissions) : "-",
                 host ? ExactTimeText(host->modified) : "-");
  }
  return r;
}

struct Totals {
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  std::size_t count = 0;
};

Row TotalRow(const Table& table, const Totals& t) {
  Row r = {"",
           std::to_string(t.size),
           std::to_string(t.packed),
           SavedPercent(t.size, t.packed),
           "",
           "",
           "",
           std::to_string(t.count) + (t.count == 1 ? " entry" : " entries")};
  table.AddVerbose(r, "", "");
  return r;
}

// A row as wide as any entry of a known method and a packed size no larger than twice its
// size gives in each column but the name: the widths of a listing read from a pipe, which is
// walked once and so cannot be measured first.
Row WidestRow(const Table& t) {
  Row r = {"reduced4",   "4294967295", "4294967295", "-100%",
           "2107-12-31", "23:59:58",   "ffffffff",   ""};
  t.AddVerbose(r, "rwxrwxrwx", "9999-12-31 23:59:59");
  return r;
}

bool Open(const Options& o, std::string& path, ArchiveReader& reader) {
  std::string error;
  if (OpenArchiveToRead(o.archive, reader, path, error)) return true;
  std::fprintf(stderr, "vyxa: %s: %s\n", Printable(path).c_str(), error.c_str());
  return false;
}

}  // namespace

int ListArchive(const Options& o) {
  std::string path;
  ArchiveReader reader;
  if (!Open(o, path, reader)) return kExitInputProblem;
  Table table(o.verbose);
  table.Measure(HeaderRow(table));
  Totals totals;
  ArchiveEntry e;
  auto count = [&] {
    totals.size += e.header.uncompressedSize;
    totals.packed += e.header.compressedSize;
    ++totals.count;
  };
  if (reader.streaming()) {
    table.Measure(WidestRow(table));
  } else {
    while (reader.Next(e)) {
      table.Measure(EntryRow(table, e));
      count();
    }
    table.Measure(TotalRow(table, totals));
    reader.Rewind();
    totals = {};
  }
  table.Print(HeaderRow(table));
  table.Rule(true);
  while (reader.Next(e)) {
    table.Print(EntryRow(table, e));
    count();
  }
  table.Rule(false);
  table.Print(TotalRow(table, totals));
  if (!reader.complete()) {
    std::fprintf(stderr, "vyxa: %s: damaged archive: %s\n", Printable(path).c_str(),
                 Printable(reader.problem()).c_str());
    return kExitInputProblem;
  }
  return kExitOk;
}

int TestArchive(const Options& o) {
  std::string path;
  ArchiveReader reader;
  if (!Open(o, path, reader)) return kExitInputProblem;
  std::uint64_t total = reader.streaming() ? kUnknownTotal : 0;
  ArchiveEntry e;
  if (!reader.streaming()) {
    while (reader.Next(e)) total += e.dataAvailable;
    reader.Rewind();
  }
  Progress progress(total);
  Reporter report(o.verbose);
  report.SetProgress(&progress);
  std::size_t failed = 0;
  std::size_t count = 0;
  const ExpansionScratch buffers = MakeExpansionScratch();
  while (reader.Next(e)) {
    ++count;
    std::string why;
    std::uint64_t counted = 0;
    if (const char* bad = StoredNameProblem(e.name)) {
      why = bad;
    } else if (std::string header = EntryHeaderProblem(e); !header.empty()) {
      why = std::move(header);
    } else if (const char* data = ExpandEntry(*buffers, e, reader, {}, [&](std::uint64_t n) {
                                    counted += n;
                                    progress.Add(n);
                                  }).problem) {
      why = data;
    }
    if (counted < e.dataAvailable && !reader.streaming()) progress.Add(e.dataAvailable - counted);
    if (!why.empty()) ++failed;
    std::string line = "testing " + DisplayName(e.name);
    line.append(line.size() < 48 ? 48 - line.size() : 0, ' ');
    line += why.empty() ? " OK" : " FAILED (" + why + ")";
    report.Line(line);
  }
  progress.Hide();
  if (!reader.complete()) {
    report.Problem(path, "damaged archive: " + reader.problem());
    return kExitInputProblem;
  }
  if (failed > 0) {
    std::printf("%zu of %zu entries failed in %s\n", failed, count, Printable(path).c_str());
    return kExitInputProblem;
  }
  std::printf("No errors in %s (%zu %s)\n", Printable(path).c_str(), count,
              count == 1 ? "entry" : "entries");
  return kExitOk;
}

}  // namespace vyxa

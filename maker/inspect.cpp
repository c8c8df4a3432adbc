// Listing (-l) and testing (-t) an existing archive.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "maker/archive_file.h"
#include "maker/entry_codec.h"
#include "maker/entry_expand.h"
#include "maker/options.h"
#include "maker/progress.h"
#include "maker/report.h"
#include "maker/stored_name.h"

namespace vyxa {
namespace {

std::string MethodLabel(std::uint16_t method) {
  const char* name = MethodName(method);
  return name != nullptr ? name : "method" + std::to_string(method);
}

std::string SavedPercent(std::uint64_t size, std::uint64_t packed) {
  if (size == 0) return "0%";
  return std::to_string((static_cast<std::int64_t>(size) - static_cast<std::int64_t>(packed)) *
                        100 / static_cast<std::int64_t>(size)) +
         "%";
}

// The listing's columns are as wide as their widest cell and one blank apart, so that with an
// 8.3 name a row fits 80 columns even at the largest sizes. The widths come from a first walk
// over the headers and the rows from a second, so no row is kept.
constexpr std::size_t kColumns = 8;
using Row = std::array<std::string, kColumns>;
constexpr std::array<bool, kColumns> kRightAligned = {false, true,  true,  true,
                                                      false, false, false, false};

class Table {
 public:
  void Measure(const Row& r) {
    for (std::size_t c = 0; c + 1 < kColumns; ++c) width_[c] = std::max(width_[c], r[c].size());
  }

  void Print(const Row& r) const {
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string& cell = r[c];
      const std::size_t pad = c + 1 < kColumns ? width_[c] - cell.size() : 0;
      if (kRightAligned[c]) line.append(pad, ' ');
      line += cell;
      if (!kRightAligned[c]) line.append(pad, ' ');
      if (c + 1 < kColumns) line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }

  void Rule(bool full) const {
    Row r;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const bool shown = full || c < 4 || c + 1 == kColumns;
      r[c] = shown ? std::string(c + 1 < kColumns ? width_[c] : 4, '-') : "";
    }
    Print(r);
  }

 private:
  std::array<std::size_t, kColumns> width_{};
};

Row HeaderRow() {
  return {"Method", "Size", "Packed", "Saved", "Date", "Time", "CRC", "Name"};
}

Row EntryRow(const ArchiveEntry& e) {
  const vyx::FixedHeader& h = e.header;
  char date[16];
  char time[16];
  char crc[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1980u + (h.fileDate >> 9),
                (h.fileDate >> 5) & 15u, h.fileDate & 31u);
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", h.fileTime >> 11u, (h.fileTime >> 5) & 63u,
                (h.fileTime & 31u) * 2u);
  std::snprintf(crc, sizeof crc, "%08x", h.crc);
  return {MethodLabel(h.method),
          std::to_string(h.uncompressedSize),
          std::to_string(h.compressedSize),
          SavedPercent(h.uncompressedSize, h.compressedSize),
          date,
          time,
          crc,
          DisplayName(e.name)};
}

struct Totals {
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  std::size_t count = 0;
};

Row TotalRow(const Totals& t) {
  return {"",
          std::to_string(t.size),
          std::to_string(t.packed),
          SavedPercent(t.size, t.packed),
          "",
          "",
          "",
          std::to_string(t.count) + (t.count == 1 ? " entry" : " entries")};
}

// A row as wide as any the format can give in each column but the name: the widths of a
// listing read from a pipe, which is walked once and so cannot be measured first.
Row WidestRow() {
  return {"reduced4", "4294967295", "4294967295", "-100%", "2107-12-31", "23:59:58", "ffffffff",
          ""};
}

bool Open(const Options& o, std::string& path, ArchiveReader& reader) {
  std::string error;
  if (OpenArchiveToRead(o.archive, reader, path, error)) return true;
  std::fprintf(stderr, "vyxa: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace

int ListArchive(const Options& o) {
  std::string path;
  ArchiveReader reader;
  if (!Open(o, path, reader)) return kExitInputProblem;
  Table table;
  table.Measure(HeaderRow());
  Totals totals;
  ArchiveEntry e;
  auto count = [&] {
    totals.size += e.header.uncompressedSize;
    totals.packed += e.header.compressedSize;
    ++totals.count;
  };
  if (reader.streaming()) {
    table.Measure(WidestRow());
  } else {
    while (reader.Next(e)) {
      table.Measure(EntryRow(e));
      count();
    }
    table.Measure(TotalRow(totals));
    reader.Rewind();
    totals = {};
  }
  table.Print(HeaderRow());
  table.Rule(true);
  while (reader.Next(e)) {
    table.Print(EntryRow(e));
    count();
  }
  table.Rule(false);
  table.Print(TotalRow(totals));
  if (!reader.complete()) {
    std::fprintf(stderr, "vyxa: %s: damaged archive: %s\n", path.c_str(), reader.problem().c_str());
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
  Reporter report;
  report.SetProgress(&progress);
  std::size_t failed = 0;
  std::size_t count = 0;
  while (reader.Next(e)) {
    ++count;
    std::string why;
    std::uint64_t counted = 0;
    if (const char* bad = StoredNameProblem(e.name)) {
      why = bad;
    } else if (std::string header = EntryHeaderProblem(e); !header.empty()) {
      why = std::move(header);
    } else if (const char* data = ExpandEntry(e, reader, {}, [&](std::uint64_t n) {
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
    std::printf("%zu of %zu entries failed in %s\n", failed, count, path.c_str());
    return kExitInputProblem;
  }
  std::printf("No errors in %s (%zu %s)\n", path.c_str(), count, count == 1 ? "entry" : "entries");
  return kExitOk;
}

}  // namespace vyxa

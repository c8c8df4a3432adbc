// Listing (-l) and testing (-t) an existing archive.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "maker/archive_file.h"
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
// 8.3 name a row fits 80 columns even at the largest sizes.
constexpr std::size_t kColumns = 8;
using Row = std::array<std::string, kColumns>;
constexpr std::array<bool, kColumns> kRightAligned = {false, true,  true,  true,
                                                      false, false, false, false};

void PrintTable(const std::vector<Row>& rows, std::size_t ruleAfterHeader, std::size_t ruleBefore) {
  std::array<std::size_t, kColumns> width{};
  for (const Row& r : rows) {
    for (std::size_t c = 0; c + 1 < kColumns; ++c) width[c] = std::max(width[c], r[c].size());
  }
  auto print = [&](const Row& r) {
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string& cell = r[c];
      const std::size_t pad = c + 1 < kColumns ? width[c] - cell.size() : 0;
      if (kRightAligned[c]) line.append(pad, ' ');
      line += cell;
      if (!kRightAligned[c]) line.append(pad, ' ');
      if (c + 1 < kColumns) line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  };
  auto rule = [&](bool full) {
    Row r;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const bool shown = full || c < 4 || c + 1 == kColumns;
      r[c] = shown ? std::string(c + 1 < kColumns ? width[c] : 4, '-') : "";
    }
    print(r);
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == ruleBefore) rule(false);
    print(rows[i]);
    if (i == ruleAfterHeader) rule(true);
  }
}

bool Load(const Options& o, std::string& path, std::vector<std::uint8_t>& bytes) {
  path = ArchivePathOf(o.archive);
  std::string error;
  if (LoadArchive(path, bytes, error)) return true;
  std::fprintf(stderr, "vyxa: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace

int ListArchive(const Options& o) {
  std::string path;
  std::vector<std::uint8_t> bytes;
  if (!Load(o, path, bytes)) return kExitInputProblem;
  const ArchiveWalk walk = WalkArchive(bytes);
  std::vector<Row> rows;
  rows.push_back({"Method", "Size", "Packed", "Saved", "Date", "Time", "CRC", "Name"});
  std::uint64_t totalSize = 0;
  std::uint64_t totalPacked = 0;
  for (const ArchiveEntry& e : walk.entries) {
    const vyx::FixedHeader& h = e.header;
    totalSize += h.uncompressedSize;
    totalPacked += h.compressedSize;
    char date[16];
    char time[16];
    char crc[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1980u + (h.fileDate >> 9),
                  (h.fileDate >> 5) & 15u, h.fileDate & 31u);
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", h.fileTime >> 11u, (h.fileTime >> 5) & 63u,
                  (h.fileTime & 31u) * 2u);
    std::snprintf(crc, sizeof crc, "%08x", h.crc);
    rows.push_back({MethodLabel(h.method), std::to_string(h.uncompressedSize),
                    std::to_string(h.compressedSize),
                    SavedPercent(h.uncompressedSize, h.compressedSize), date, time, crc,
                    DisplayName(e.name)});
  }
  const std::size_t count = walk.entries.size();
  rows.push_back({"", std::to_string(totalSize), std::to_string(totalPacked),
                  SavedPercent(totalSize, totalPacked), "", "", "",
                  std::to_string(count) + (count == 1 ? " entry" : " entries")});
  PrintTable(rows, 0, rows.size() - 1);
  if (!walk.complete) {
    std::fprintf(stderr, "vyxa: %s: damaged archive: %s\n", path.c_str(), walk.problem.c_str());
    return kExitInputProblem;
  }
  return kExitOk;
}

int TestArchive(const Options& o) {
  std::string path;
  std::vector<std::uint8_t> bytes;
  if (!Load(o, path, bytes)) return kExitInputProblem;
  const ArchiveWalk walk = WalkArchive(bytes);
  std::uint64_t total = 0;
  for (const ArchiveEntry& e : walk.entries) total += e.header.compressedSize;
  Progress progress(total);
  Reporter report;
  report.SetProgress(&progress);
  std::size_t failed = 0;
  for (const ArchiveEntry& e : walk.entries) {
    std::string why;
    if (const char* bad = StoredNameProblem(e.name)) {
      why = bad;
    } else if (MethodName(e.header.method) == nullptr) {
      why = "unknown method " + std::to_string(e.header.method);
    } else if (const char* header = EntryHeaderProblem(e)) {
      why = header;
    } else if (const char* data = ExpandEntry(e, bytes, {}).problem) {
      why = data;
    }
    progress.Add(e.header.compressedSize);
    if (!why.empty()) ++failed;
    std::string line = "testing " + DisplayName(e.name);
    line.append(line.size() < 48 ? 48 - line.size() : 0, ' ');
    line += why.empty() ? " OK" : " FAILED (" + why + ")";
    report.Line(line);
  }
  progress.Hide();
  if (!walk.complete) {
    report.Problem(path, "damaged archive: " + walk.problem);
    return kExitInputProblem;
  }
  if (failed > 0) {
    std::printf("%zu of %zu entries failed in %s\n", failed, walk.entries.size(), path.c_str());
    return kExitInputProblem;
  }
  std::printf("No errors in %s (%zu %s)\n", path.c_str(), walk.entries.size(),
              walk.entries.size() == 1 ? "entry" : "entries");
  return kExitOk;
}

}  // namespace vyxa

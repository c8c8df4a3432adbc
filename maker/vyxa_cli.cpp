#include "maker/vyxa_cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extractor/archive/crc.h"
#include "maker/archive_file.h"
#include "maker/entry_codec.h"
#include "maker/stored_name.h"
#include "platform/cp437.h"

namespace vyxa {
namespace {

constexpr const char* kVersion = "vyxa 1.0";
constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 31;
constexpr std::uint64_t kProgressThreshold = std::uint64_t{1} << 20;
// The most a reduced entry can expand per compressed byte: a copy of 385 bytes costs at least
// 8 bits. An entry that claims more cannot be right and is not decoded.
constexpr std::uint64_t kMaxReduceExpansion = 385;

constexpr const char* kUsage =
    "Usage: vyxa [OPTION]... ARCHIVE FILE...   create ARCHIVE from the FILEs\n"
    "       vyxa -l ARCHIVE                    list the entries of ARCHIVE\n"
    "       vyxa -t ARCHIVE                    test every entry of ARCHIVE\n"
    "\n"
    "  -m, --method=METHOD  store, shrink, reduce1, reduce2, reduce3, reduce4 or best\n"
    "                       (best, the default, tries each and keeps the smallest)\n"
    "  -r, --recursive      add the contents of directories\n"
    "  -l, --list           list method, sizes, ratio, date, time, CRC and name\n"
    "  -t, --test           check the CRC of every entry; nothing is written\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 success, 1 a problem with some input or with the archive, 2 usage.\n";

enum class Mode { kCreate, kList, kTest };

struct Options {
  Mode mode = Mode::kCreate;
  bool modeGiven = false;
  MethodChoice method = MethodChoice::kBest;
  bool recursive = false;
  std::vector<std::string> operands;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vyxa: %s\nTry 'vyxa --help' for more information.\n", message.c_str());
  return kExitUsage;
}

// Parses the arguments; returns an exit code when the program is done (help, version, error).
std::optional<int> ParseArguments(int argc, char** argv, Options& o) {
  bool optionsEnded = false;
  auto setMode = [&](Mode m) -> bool {
    if (o.modeGiven && o.mode != m) return false;
    o.mode = m;
    o.modeGiven = true;
    return true;
  };
  auto setMethod = [&](const std::string& name) -> bool {
    const auto m = ParseMethodChoice(name);
    if (!m) return false;
    o.method = *m;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      std::printf("%s\n", kVersion);
      return kExitOk;
    } else if (arg == "--list" || arg == "--test") {
      if (!setMode(arg == "--list" ? Mode::kList : Mode::kTest)) {
        return UsageError("--list and --test exclude each other");
      }
    } else if (arg == "--recursive") {
      o.recursive = true;
    } else if (arg == "--method" || arg.rfind("--method=", 0) == 0) {
      std::string value;
      if (arg == "--method") {
        if (i + 1 >= argc) return UsageError("--method needs a METHOD");
        value = argv[++i];
      } else {
        value = arg.substr(9);
      }
      if (!setMethod(value)) return UsageError("unknown method '" + value + "'");
    } else if (arg[1] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        if (c == 'h') {
          std::fputs(kUsage, stdout);
          return kExitOk;
        } else if (c == 'r') {
          o.recursive = true;
        } else if (c == 'l' || c == 't') {
          if (!setMode(c == 'l' ? Mode::kList : Mode::kTest)) {
            return UsageError("-l and -t exclude each other");
          }
        } else if (c == 'm') {
          std::string value = arg.substr(k + 1);
          if (value.empty()) {
            if (i + 1 >= argc) return UsageError("-m needs a METHOD");
            value = argv[++i];
          }
          if (!setMethod(value)) return UsageError("unknown method '" + value + "'");
          break;
        } else {
          return UsageError(std::string("unknown option '-") + c + "'");
        }
      }
    }
  }
  if (o.operands.empty()) return UsageError("no ARCHIVE given");
  if (o.mode == Mode::kCreate && o.operands.size() < 2) return UsageError("no FILE given");
  if (o.mode != Mode::kCreate && o.operands.size() != 1) {
    return UsageError("listing and testing take exactly one ARCHIVE");
  }
  return std::nullopt;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  std::uint8_t block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  const bool failed = std::ferror(f) != 0;
  if (failed) error = std::strerror(errno);
  std::fclose(f);
  return !failed;
}

// --- creating -------------------------------------------------------------------------------

struct Input {
  std::string path;  // as given or found below a given directory
  struct stat info;
};

struct Creator {
  const Options& options;
  bool problem = false;
  std::vector<Input> inputs;
  bool archiveExists = false;
  struct stat archiveInfo {};

  void Report(const std::string& path, const std::string& message) {
    std::fprintf(stderr, "vyxa: %s: %s\n", path.c_str(), message.c_str());
    problem = true;
  }

  bool IsArchive(const struct stat& st) const {
    return archiveExists && st.st_dev == archiveInfo.st_dev && st.st_ino == archiveInfo.st_ino;
  }

  void Collect(const std::string& path, bool given) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      Report(path, std::strerror(errno));
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!options.recursive) {
        if (given) Report(path, "is a directory (use -r to add its contents)");
        return;
      }
      DIR* dir = opendir(path.c_str());
      if (dir == nullptr) {
        Report(path, std::strerror(errno));
        return;
      }
      std::vector<std::string> names;
      while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
      std::sort(names.begin(), names.end());
      const std::string prefix = path.back() == '/' ? path : path + "/";
      for (const std::string& name : names) Collect(prefix + name, false);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      Report(path, "not a regular file");
      return;
    }
    if (IsArchive(st)) return;  // never the archive into itself
    inputs.push_back({path, st});
  }
};

std::string MethodLabel(std::uint16_t method) {
  const char* name = MethodName(method);
  return name != nullptr ? name : "method" + std::to_string(method);
}

int Create(const Options& o) {
  const std::string& archivePath = o.operands[0];
  Creator c{o, false, {}, false, {}};
  c.archiveExists = stat(archivePath.c_str(), &c.archiveInfo) == 0;
  for (std::size_t i = 1; i < o.operands.size(); ++i) c.Collect(o.operands[i], true);

  const bool showProgress = isatty(STDERR_FILENO) == 1;
  std::vector<std::uint8_t> archive;
  std::set<std::string> storedNames;  // ASCII case folded, as DOS compares names
  std::vector<std::uint8_t> data;
  for (const Input& input : c.inputs) {
    std::string error;
    const auto stored = MakeStoredName(input.path, error);
    if (!stored) {
      c.Report(input.path, "refused: " + error);
      continue;
    }
    std::string folded = *stored;
    for (char& ch : folded) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    if (!storedNames.insert(folded).second) {
      c.Report(input.path, "refused: an entry of that name is already in the archive");
      continue;
    }
    if (static_cast<std::uint64_t>(input.info.st_size) >= kSizeLimit) {
      c.Report(input.path, "refused: files of 2 GiB (2^31 bytes) or more cannot be stored");
      continue;
    }
    if (!ReadWholeFile(input.path, data, error)) {
      c.Report(input.path, error);
      continue;
    }
    if (data.size() >= kSizeLimit) {
      c.Report(input.path, "refused: files of 2 GiB (2^31 bytes) or more cannot be stored");
      continue;
    }
    const bool progress = showProgress && data.size() >= kProgressThreshold;
    const EncodedEntry entry = EncodeEntry(data, o.method, [&](std::uint16_t method) {
      if (progress) {
        std::fprintf(stderr, "\rvyxa: %s: %s ...\033[K", input.path.c_str(),
                     MethodLabel(method).c_str());
        std::fflush(stderr);
      }
    });
    if (progress) std::fputs("\r\033[K", stderr);
    AppendEntry(archive, *stored, ToDosStamp(input.info.st_mtime),
                vyx::Crc(data.data(), data.size()), static_cast<std::uint32_t>(data.size()), entry);
  }
  AppendEndSignature(archive);

  // Written beside the target and renamed, so that a failed run leaves no half archive.
  const std::string temp = archivePath + ".vyxa-tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool written =
      f != nullptr && std::fwrite(archive.data(), 1, archive.size(), f) == archive.size();
  if (f != nullptr) written = (std::fclose(f) == 0) && written;
  if (!written || std::rename(temp.c_str(), archivePath.c_str()) != 0) {
    std::fprintf(stderr, "vyxa: %s: cannot write the archive: %s\n", archivePath.c_str(),
                 std::strerror(errno));
    std::remove(temp.c_str());
    return kExitInputProblem;
  }
  return c.problem ? kExitInputProblem : kExitOk;
}

// --- listing and testing --------------------------------------------------------------------

std::string DisplayName(const std::string& cp437) {
  std::string safe = cp437;
  for (char& ch : safe) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  std::string out;
  platform::AppendCp437AsUtf8(out, safe);
  return out;
}

int SavedPercent(std::uint64_t size, std::uint64_t packed) {
  if (size == 0) return 0;
  return static_cast<int>((static_cast<std::int64_t>(size) - static_cast<std::int64_t>(packed)) *
                          100 / static_cast<std::int64_t>(size));
}

bool LoadArchive(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) {
    std::fprintf(stderr, "vyxa: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

int List(const Options& o) {
  const std::string& path = o.operands[0];
  std::vector<std::uint8_t> bytes;
  if (!LoadArchive(path, bytes)) return kExitInputProblem;
  const ArchiveWalk walk = WalkArchive(bytes);
  std::printf("Method          Size      Packed  Saved  Date        Time      CRC       Name\n");
  std::printf("--------  ----------  ----------  -----  ----------  --------  --------  ----\n");
  std::uint64_t totalSize = 0;
  std::uint64_t totalPacked = 0;
  for (const ArchiveEntry& e : walk.entries) {
    const vyx::FixedHeader& h = e.header;
    totalSize += h.uncompressedSize;
    totalPacked += h.compressedSize;
    std::printf("%-8s  %10u  %10u  %4d%%  %04u-%02u-%02u  %02u:%02u:%02u  %08x  %s\n",
                MethodLabel(h.method).c_str(), h.uncompressedSize, h.compressedSize,
                SavedPercent(h.uncompressedSize, h.compressedSize), 1980u + (h.fileDate >> 9),
                (h.fileDate >> 5) & 15u, h.fileDate & 31u, h.fileTime >> 11u,
                (h.fileTime >> 5) & 63u, (h.fileTime & 31u) * 2u, h.crc,
                DisplayName(e.name).c_str());
  }
  std::printf("--------  ----------  ----------  -----                                ----\n");
  std::printf("          %10llu  %10llu  %4d%%                                %zu %s\n",
              static_cast<unsigned long long>(totalSize),
              static_cast<unsigned long long>(totalPacked), SavedPercent(totalSize, totalPacked),
              walk.entries.size(), walk.entries.size() == 1 ? "entry" : "entries");
  if (!walk.complete) {
    std::fprintf(stderr, "vyxa: %s: damaged archive: %s\n", path.c_str(), walk.problem.c_str());
    return kExitInputProblem;
  }
  return kExitOk;
}

// Why an entry fails, or nullptr when it is intact.
const char* CheckEntry(const ArchiveEntry& e, std::span<const std::uint8_t> archive) {
  const vyx::FixedHeader& h = e.header;
  if (MethodName(h.method) == nullptr) return "unknown method";
  if (e.dataAvailable < h.compressedSize) return "data cut off";
  if (h.uncompressedSize >= kSizeLimit || h.compressedSize >= kSizeLimit) {
    return "size out of range";
  }
  if (h.method == vyx::kStored && h.compressedSize != h.uncompressedSize) {
    return "sizes differ for a stored entry";
  }
  if (h.method >= vyx::kReduced1 &&
      h.uncompressedSize > kMaxReduceExpansion * (std::uint64_t{h.compressedSize} + 1)) {
    return "size larger than the data can give";
  }
  const DecodedEntry d = DecodeEntry(h.method, archive.subspan(e.dataOffset, h.compressedSize),
                                     h.uncompressedSize, false);
  if (d.status == DecodeStatus::kBadData) return "invalid compressed data";
  if (d.bytesOut != h.uncompressedSize || d.crc != h.crc) return "CRC error";
  // The extractor looks for the next header right after what the decoder took.
  if (d.bytesRead != h.compressedSize) return "compressed data not used up";
  return nullptr;
}

int Test(const Options& o) {
  const std::string& path = o.operands[0];
  std::vector<std::uint8_t> bytes;
  if (!LoadArchive(path, bytes)) return kExitInputProblem;
  const ArchiveWalk walk = WalkArchive(bytes);
  std::size_t failed = 0;
  for (const ArchiveEntry& e : walk.entries) {
    const char* why = CheckEntry(e, bytes);
    if (why == nullptr) {
      std::printf("testing %-40s OK\n", DisplayName(e.name).c_str());
    } else {
      ++failed;
      if (std::strcmp(why, "unknown method") == 0) {
        std::printf("testing %-40s FAILED (unknown method %u)\n", DisplayName(e.name).c_str(),
                    e.header.method);
      } else {
        std::printf("testing %-40s FAILED (%s)\n", DisplayName(e.name).c_str(), why);
      }
    }
  }
  if (!walk.complete) {
    std::fprintf(stderr, "vyxa: %s: damaged archive: %s\n", path.c_str(), walk.problem.c_str());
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

}  // namespace

int RunVyxa(int argc, char** argv) {
  Options o;
  if (const auto done = ParseArguments(argc, argv, o)) return *done;
  switch (o.mode) {
    case Mode::kList:
      return List(o);
    case Mode::kTest:
      return Test(o);
    case Mode::kCreate:
      break;
  }
  return Create(o);
}

}  // namespace vyxa

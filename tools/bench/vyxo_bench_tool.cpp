// The helper of the extractor's speed bench (vyxo_speed.sh): the corpora, the serial CRC limit,
// whole-process timings with peak memory, and the archives of the cost-per-entry cases.
//
//   vyxo_bench_tool corpus text|exe|random FILE MIB   a corpus, the same bytes on every run
//   vyxo_bench_tool crc FILE RUNS                      median seconds of the CRC over FILE
//                                                       read in 8192-byte blocks, as the
//                                                       extractor computes it and byte by byte
//   vyxo_bench_tool time STDOUT_FILE COMMAND...        seconds, peak RSS (KiB), exit status
//   vyxo_bench_tool smalls DIR COUNT                   COUNT small text files S*.TXT
//   vyxo_bench_tool tree DIR DIRS FILES                DIRS directories D*, each of FILES
//                                                       small text files F*.TXT
//   vyxo_bench_tool split ARCHIVE DIR                  each entry as an archive of its own
//   vyxo_bench_tool many ARCHIVE COUNT                 one archive of COUNT small stored entries
//   vyxo_bench_tool big ARCHIVE MIB                    one stored entry of MIB MiB of zeros; the
//                                                       archive's data is a hole in the file
//   vyxo_bench_tool terminal COMMAND...                 seconds, exit status and cursor
//                                                       questions of COMMAND on a pseudo-terminal
//                                                       of 80 x 25, whose side reads all it draws
//                                                       and answers each question at once
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"

namespace {

// A fixed generator, so that the corpora do not depend on the library's randomness.
struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  // 0..n-1 with small values far more often, as words and opcodes are.
  std::uint32_t Skewed(std::uint32_t n) {
    const double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
    return std::min(n - 1, static_cast<std::uint32_t>(n * u * u * u));
  }
};

std::string Text(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  static const char* kParts[] = {"a",  "an", "be", "ch", "de", "e",  "er", "fo", "ge", "ha",
                                 "i",  "in", "ke", "la", "me", "ne", "o",  "or", "pe", "qu",
                                 "re", "st", "th", "u",  "ve", "wi", "y",  "ze", "ou", "ing"};
  std::vector<std::string> words(5000);
  for (auto& w : words) {
    const std::uint32_t parts = 1 + rng.Below(4);
    for (std::uint32_t k = 0; k < parts; ++k) w += kParts[rng.Below(30)];
  }
  std::string out;
  out.reserve(size + 100);
  std::size_t column = 0;
  bool capital = true;
  while (out.size() < size) {
    std::string w = words[rng.Skewed(5000)];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    capital = false;
    const std::uint32_t mark = rng.Below(16);
    if (mark == 0) {
      w += '.';
      capital = true;
    } else if (mark == 1) {
      w += ',';
    }
    if (column + w.size() >= 76) {
      out += rng.Below(6) == 0 ? "\r\n\r\n" : "\r\n";
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += w;
    column += w.size();
  }
  out.resize(size);
  return out;
}

// What a program file holds: code made of a skewed set of instruction patterns with operands,
// tables of rising 16- and 32-bit numbers, strings, runs of zeros and some packed data.
std::string Executable(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  std::vector<std::string> ops(300);
  for (auto& op : ops) {
    const std::uint32_t n = 1 + rng.Below(4);
    for (std::uint32_t k = 0; k < n; ++k) op += static_cast<char>(rng.Skewed(256));
  }
  const std::string strings = Text(1 << 20, seed + 1);
  std::string out;
  out.reserve(size + 20000);
  std::uint32_t value = 0;
  while (out.size() < size) {
    const std::uint32_t kind = rng.Below(16);
    const std::size_t length = 512 + rng.Below(16384);
    const std::size_t end = out.size() + length;
    if (kind < 9) {
      while (out.size() < end) {
        out += ops[rng.Skewed(300)];
        if (rng.Below(3) == 0) out += static_cast<char>(rng.Below(256));
        if (rng.Below(5) == 0) {
          const std::uint32_t near = value + rng.Below(512);
          out += static_cast<char>(near);
          out += static_cast<char>(near >> 8);
        }
      }
    } else if (kind < 11) {
      const bool wide = rng.Below(2) == 0;
      while (out.size() < end) {
        value += rng.Below(48);
        for (int k = 0; k < (wide ? 4 : 2); ++k) out += static_cast<char>(value >> (8 * k));
      }
    } else if (kind < 13) {
      out += strings.substr(rng.Below(static_cast<std::uint32_t>(strings.size() - length)), length);
    } else if (kind < 15) {
      out.append(length, '\0');
    } else {
      while (out.size() < end) out += static_cast<char>(rng.Next() >> 56);
    }
  }
  out.resize(size);
  return out;
}

std::string Random(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = rng.Next();
    std::memcpy(&out[i], &v, std::min<std::size_t>(8, size - i));
  }
  return out;
}

bool Save(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return Save(path, bytes.data(), bytes.size());
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The limit: the byte-at-a-time CRC over the file read in blocks of the extractor's size.
// Median seconds of the archive CRC over a file read in 8192-byte blocks: byte by byte (the
// serial loop), or by the run routine the extractor uses (eight bytes a round where exact).
double CrcSeconds(const char* path, int runs, bool byRuns, std::uint32_t& crc) {
  std::vector<double> times;
  std::vector<std::uint8_t> block(8192);
  for (int run = 0; run < runs; ++run) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    const double start = Now();
    crc = 0xFFFFFFFFu;
    for (;;) {
      const ssize_t got = read(fd, block.data(), block.size());
      if (got <= 0) break;
      if (byRuns) {
        crc = vyx::CrcUpdateRun(crc, block.data(), static_cast<std::size_t>(got));
      } else {
        for (ssize_t i = 0; i < got; ++i)
          crc = vyx::CrcUpdate(block[static_cast<std::size_t>(i)], crc);
      }
    }
    times.push_back(Now() - start);
    close(fd);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int CrcLimit(const char* path, int runs) {
  std::uint32_t serial = 0, byRuns = 0;
  const double serialSeconds = CrcSeconds(path, runs, false, serial);
  const double runSeconds = CrcSeconds(path, runs, true, byRuns);
  if (serialSeconds < 0 || runSeconds < 0 || serial != byRuns) return 1;
  std::printf("%.6f %.6f %08X\n", runSeconds, serialSeconds, ~serial);
  return 0;
}

int TimeCommand(const char* stdoutPath, char** argv) {
  const double start = Now();
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    const int out = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (out < 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 1;
  const double seconds = Now() - start;
  std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

int OnTerminal(char** argv) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const double start = Now();
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return 1;
  if (child == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  // The question may be cut between two reads: keep its first bytes until the next.
  static constexpr char kQuestion[] = "\x1b[6n";
  std::string tail;
  long questions = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child and its descendants have closed the terminal
    std::string seen = tail + std::string(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = 0; (at = seen.find(kQuestion, at)) != std::string::npos; at += 4) {
      static constexpr char kReport[] = "\x1b[25;1R";
      if (write(master, kReport, sizeof kReport - 1) != sizeof kReport - 1) break;
      ++questions;
    }
    tail = seen.size() >= 3 ? seen.substr(seen.size() - 3) : seen;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  std::printf("%.6f %d %ld\n", Now() - start,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), questions);
  close(master);
  return 0;
}

std::string Numbered(const char* prefix, std::size_t i, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%0*zu%s", prefix, static_cast<int>(8 - std::strlen(prefix)),
                i, suffix);
  return name;
}

// One entry's signature, fixed header and name, before its data.
std::vector<std::uint8_t> EntryHead(const std::string& name, std::uint16_t method,
                                    std::uint32_t crc, std::uint32_t compressedSize,
                                    std::uint32_t size) {
  vyx::FixedHeader h;
  h.versionNeeded = 10;
  h.method = method;
  h.fileTime = 0x6000;
  h.fileDate = 0x2D6C;
  h.crc = crc;
  h.compressedSize = compressedSize;
  h.uncompressedSize = size;
  h.nameLength = static_cast<std::uint16_t>(name.size());
  const auto fixed = vyx::EncodeFixedHeader(h);
  std::vector<std::uint8_t> out;
  out.reserve(vyx::kSignatureSize + fixed.size() + name.size());
  out.resize(vyx::kSignatureSize);
  vyx::StoreU16(&out[0], vyx::kEntrySignatureWord);
  vyx::StoreU16(&out[2], vyx::kEntrySignatureWord);
  out.insert(out.end(), fixed.begin(), fixed.end());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

void AppendEnd(std::vector<std::uint8_t>& out) {
  for (int k = 0; k < 4; ++k) out.push_back(0x22);
}

// Small text files of 200 to 1200 bytes, for vyxa to pack and `split` to part.
int Smalls(const std::string& dir, std::size_t count) {
  const std::string text = Text(4 << 20, 7);
  Rng rng{11};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = 200 + rng.Below(1000);
    const std::size_t at = rng.Below(static_cast<std::uint32_t>(text.size() - size));
    if (!Save(dir + "/" + Numbered("S", i, ".TXT"), text.data() + at, size)) return 1;
  }
  return 0;
}

// A source tree's shape: directories of small text files, 256 bytes to 32 KiB with small ones
// far more often (about 6 KiB on average).
int Tree(const std::string& dir, std::size_t dirs, std::size_t files) {
  const std::string text = Text(8 << 20, 13);
  Rng rng{17};
  for (std::size_t d = 0; d < dirs; ++d) {
    const std::string sub = dir + "/" + Numbered("D", d, "");
    if (mkdir(sub.c_str(), 0755) != 0) return 1;
    for (std::size_t i = 0; i < files; ++i) {
      const std::size_t size = 256 + rng.Skewed(32768 - 256);
      const std::size_t at = rng.Below(static_cast<std::uint32_t>(text.size() - size));
      if (!Save(sub + "/" + Numbered("F", i, ".TXT"), text.data() + at, size)) return 1;
    }
  }
  return 0;
}

// Every entry of an archive as an archive of its own, named after the entry with .VYX.
int Split(const char* path, const std::string& dir) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 1;
  std::vector<std::uint8_t> all;
  std::uint8_t chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    all.insert(all.end(), chunk, chunk + got);
  }
  std::fclose(f);
  std::size_t at = 0;
  while (at + vyx::kSignatureSize + vyx::kFixedHeaderSize <= all.size() &&
         vyx::LoadU16(&all[at]) == vyx::kEntrySignatureWord) {
    const vyx::FixedHeader h = vyx::DecodeFixedHeader(&all[at + vyx::kSignatureSize]);
    const std::size_t nameAt = at + vyx::kSignatureSize + vyx::kFixedHeaderSize;
    const std::size_t end = nameAt + h.nameLength + h.extraLength + h.compressedSize;
    if (end > all.size()) return 1;
    std::string name(reinterpret_cast<const char*>(&all[nameAt]), h.nameLength);
    name = name.substr(0, name.rfind('.')) + ".VYX";
    std::vector<std::uint8_t> one(all.begin() + static_cast<std::ptrdiff_t>(at),
                                  all.begin() + static_cast<std::ptrdiff_t>(end));
    AppendEnd(one);
    if (!Save(dir + "/" + name, one)) return 1;
    at = end;
  }
  return 0;
}

int Many(const char* path, std::size_t count) {
  std::vector<std::uint8_t> archive;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = Numbered("E", i, ".TXT");
    const auto* data = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto size = static_cast<std::uint32_t>(name.size());
    const auto head = EntryHead(name, vyx::kStored, vyx::Crc(data, size), size, size);
    archive.insert(archive.end(), head.begin(), head.end());
    archive.insert(archive.end(), data, data + size);
  }
  AppendEnd(archive);
  return Save(path, archive) ? 0 : 1;
}

int Big(const char* path, std::size_t mib) {
  const std::size_t size = mib << 20;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = vyx::CrcUpdate(0, crc);
  const auto head = EntryHead("BIG.BIN", vyx::kStored, ~crc, static_cast<std::uint32_t>(size),
                              static_cast<std::uint32_t>(size));
  // The entry's data: a hole that reads as zeros, then the end signature.
  std::vector<std::uint8_t> end;
  AppendEnd(end);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  const bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                  pwrite(fd, end.data(), end.size(), static_cast<off_t>(head.size() + size)) ==
                      static_cast<ssize_t>(end.size());
  return close(fd) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "corpus" && argc == 5) {
    const std::size_t size = std::strtoul(argv[4], nullptr, 10) << 20;
    const std::string kind = argv[2];
    const std::string bytes = kind == "text"  ? Text(size, 1)
                              : kind == "exe" ? Executable(size, 2)
                                              : Random(size, 3);
    return Save(argv[3], bytes.data(), bytes.size()) ? 0 : 1;
  }
  if (what == "crc" && argc == 4) return CrcLimit(argv[2], std::atoi(argv[3]));
  if (what == "time" && argc > 3) return TimeCommand(argv[2], argv + 3);
  if (what == "smalls" && argc == 4) return Smalls(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (what == "tree" && argc == 5) {
    return Tree(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  }
  if (what == "split" && argc == 4) return Split(argv[2], argv[3]);
  if (what == "many" && argc == 4) return Many(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (what == "terminal" && argc > 2) return OnTerminal(argv + 2);
  if (what == "big" && argc == 4) return Big(argv[2], std::strtoul(argv[3], nullptr, 10));
  std::fprintf(stderr, "usage: see the head of tools/bench/vyxo_bench_tool.cpp\n");
  return 2;
}

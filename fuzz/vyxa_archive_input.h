// One fuzz input as an archive that vyxa reads: written to a file (and through a pipe), walked
// by its reader, each entry's extra field searched for the host attributes block, each entry
// expanded into a sink, then -l, -t, -x or -x -p run on it in this process. Shared by the
// libFuzzer target and the test that replays its corpus.
//
// Input: byte 0 picks the mode run after the walks (bits 0-1: -l, -t, -x into a scratch
// directory, -x -p), whether it reads the archive from standard input, a pipe (bit 2), -v
// (bit 3) and -o rather than -n (bit 4); byte 1 picks the NAME patterns of -x (bits 0-1); the
// rest is the archive.
//
// Walks: each entry lies where the one before it ends, its header, name and extra field are
// the bytes there, its data no more than the file holds; a second walk after Rewind, and a walk
// of the same bytes through a pipe, give the same entries and verdicts. Extra field: a block
// found has permissions within 0777, and is found again when written back; a foreign block
// before it changes nothing, ours before it wins. Expansion: never more bytes than the entry's
// size; intact exactly when the bytes have that size and CRC; the same verdict with no sink.
// Modes: no control character of the archive reaches their messages or listings; -l lists
// every entry and the count; -t's verdict for each entry is the walk's, its exit code follows;
// -x makes nothing outside its directory, no link, no file but of an intact entry's name, size
// and CRC (and each intact entry's file where nothing else stands in the way), and leaves no
// temporary file; -x -p writes exactly the expansions of the entries it takes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"
#include "fuzz/finding.h"
#include "maker/archive_file.h"
#include "maker/entry_expand.h"
#include "maker/host_attributes.h"
#include "maker/options.h"
#include "maker/stored_name.h"

// Where the sanitizers write their reports; present only in a build with them.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace vyxfuzz {

namespace vyxa_checks {

namespace fs = std::filesystem;

// The modes run only where the entries' sizes together stay below this: -x writes them.
inline constexpr std::uint64_t kMostForModes = 4 << 20;

// Larger inputs are passed over: a pipe holds the whole archive, with no reader while it is
// filled.
inline constexpr std::size_t kMostPiped = 1 << 20;

// What one walk found of an entry.
struct Seen {
  std::uint64_t headerOffset = 0;
  vyx::FixedHeader header{};
  std::string name;
  std::string extra;
  std::string headerProblem;      // EntryHeaderProblem
  const char* problem = nullptr;  // the expansion's verdict, when the header allowed one
  std::uint64_t length = 0;       // bytes the expansion gave
  std::uint32_t crc = 0;          // their CRC
  bool intact() const { return headerProblem.empty() && problem == nullptr; }
};

struct Walk {
  std::vector<Seen> entries;
  bool complete = false;
  Finding broken = nullptr;
};

// The block searched for in extra and in what is made of it.
inline Finding CheckHostAttributes(const std::string& extra) {
  const std::optional<vyxa::HostAttributes> found = vyxa::FindHostAttributes(extra);
  // A foreign block in front is passed over.
  std::string foreign = {'\x01', '\x00', '\x03', '\x00', 'a', 'b', 'c'};
  if (vyxa::FindHostAttributes(foreign + extra) != found) {
    return "a foreign block in front changed what the extra field holds";
  }
  if (!found) return nullptr;
  if (found->permissions > 0777) return "permission bits past 0777";
  const std::vector<std::uint8_t> block = vyxa::EncodeHostAttributes(*found);
  const std::string written(block.begin(), block.end());
  if (vyxa::FindHostAttributes(written) != found) return "the block read back differs";
  // Ours in front is the one found.
  vyxa::HostAttributes other = *found;
  other.permissions = static_cast<std::uint16_t>(other.permissions ^ 0700);
  other.modified ^= 1;
  const std::vector<std::uint8_t> front = vyxa::EncodeHostAttributes(other);
  if (vyxa::FindHostAttributes(std::string(front.begin(), front.end()) + extra) != other) {
    return "our block in front was not the one found";
  }
  return nullptr;
}

// Walks reader (opened on archive), expanding each entry the header allows into a counting
// sink (expand) or for the verdict alone.
inline Walk WalkArchive(vyxa::ArchiveReader& reader, std::string_view archive, bool streaming,
                        bool expand, vyxa::ExpansionBuffers& buffers) {
  Walk walk;
  vyxa::ArchiveEntry e;
  std::uint64_t next = 0;
  while (reader.Next(e)) {
    Seen seen;
    seen.headerOffset = e.headerOffset;
    seen.header = e.header;
    seen.name = e.name;
    seen.extra = e.extra;
    const vyx::FixedHeader& h = e.header;
    const std::uint64_t fields = vyx::kSignatureSize + vyx::kFixedHeaderSize;
    if (e.headerOffset != next) walk.broken = "an entry where the one before it does not end";
    if (e.headerOffset + fields + h.nameLength + h.extraLength > archive.size() ||
        e.dataOffset != e.headerOffset + fields + h.nameLength + h.extraLength) {
      walk.broken = "an entry header past the archive or its data not after it";
    } else {
      const std::string_view at = archive.substr(e.headerOffset);
      const vyx::FixedHeader stored =
          vyx::DecodeFixedHeader(reinterpret_cast<const std::uint8_t*>(at.data()) + 4);
      if (stored.method != h.method || stored.crc != h.crc ||
          stored.compressedSize != h.compressedSize ||
          stored.uncompressedSize != h.uncompressedSize ||
          at.substr(fields, h.nameLength) != e.name ||
          at.substr(fields + h.nameLength, h.extraLength) != e.extra) {
        walk.broken = "an entry other than the bytes where it lies";
      }
    }
    if (!streaming &&
        (e.dataAvailable > h.compressedSize || e.dataOffset + e.dataAvailable > archive.size())) {
      walk.broken = "data past the entry's size or the file's end";
    }
    if (walk.broken != nullptr) return walk;
    if (const Finding f = CheckHostAttributes(e.extra)) {
      walk.broken = f;
      return walk;
    }
    next = e.dataOffset + e.dataAvailable;
    seen.headerProblem = vyxa::EntryHeaderProblem(e);
    if (seen.headerProblem.empty()) {
      std::uint32_t crc = 0xFFFFFFFFu;
      bool tooMuch = false;
      const vyxa::BlockSink sink = [&](std::span<const std::uint8_t> block) {
        seen.length += block.size();
        crc = vyx::CrcUpdateRun(crc, block.data(), block.size());
        if (seen.length > h.uncompressedSize) tooMuch = true;
        return !tooMuch;
      };
      std::uint64_t read = 0;
      const vyxa::Expansion x =
          vyxa::ExpandEntry(buffers, e, reader, expand ? sink : vyxa::BlockSink{},
                            [&](std::uint64_t n) { read += n; });
      seen.crc = ~crc;
      seen.problem = x.problem;
      if (tooMuch) {
        walk.broken = "an expansion past the entry's size";
      } else if (x.stopped) {
        walk.broken = "an expansion stopped with no sink refusing it";
      } else if (!streaming && read > e.dataAvailable) {
        walk.broken = "more data read than the entry has";
      } else if (expand && x.problem == nullptr &&
                 (seen.length != h.uncompressedSize || seen.crc != h.crc)) {
        walk.broken = "intact with bytes of another size or CRC";
      } else if (expand && x.problem != nullptr && std::string_view(x.problem) == "CRC error" &&
                 seen.length == h.uncompressedSize && seen.crc == h.crc) {
        walk.broken = "a CRC error on bytes of the right size and CRC";
      }
      if (walk.broken != nullptr) return walk;
      // A stream ends with the entry whose data it cut off.
      if (streaming && reader.dataCutOff()) next = ~std::uint64_t{0};
    }
    walk.entries.push_back(std::move(seen));
  }
  walk.complete = reader.complete();
  return walk;
}

inline bool SameEntries(const Walk& a, const Walk& b, bool lengths) {
  if (a.entries.size() != b.entries.size() || a.complete != b.complete) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const Seen& x = a.entries[i];
    const Seen& y = b.entries[i];
    if (x.headerOffset != y.headerOffset || x.name != y.name || x.extra != y.extra ||
        x.intact() != y.intact()) {
      return false;
    }
    if (lengths && x.intact() && (x.length != y.length || x.crc != y.crc)) return false;
  }
  return true;
}

// The scratch directory: the archive file, the output directory of -x with a file and two
// links planted, and its neighbour, which nothing may reach.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  const fs::path& Root() const { return root_; }
  fs::path Archive() const { return root_ / "A.VYX"; }
  fs::path Out() const { return root_ / "OUT"; }

  void Build(std::string_view archive) const {
    std::error_code ignored;
    fs::remove_all(Out(), ignored);
    fs::remove_all(root_ / "OUTSIDE", ignored);
    fs::create_directories(Out());
    fs::create_directories(root_ / "OUTSIDE");
    std::ofstream(Out() / "KEEP.TXT") << "keep";
    std::ofstream(root_ / "OUTSIDE" / "SECRET.TXT") << "secret";
    fs::create_symlink("../OUTSIDE/GONE.TXT", Out() / "LINK.TXT");
    fs::create_directory_symlink("../OUTSIDE", Out() / "LDIR");
    std::ofstream(Archive(), std::ios::binary | std::ios::trunc)
        .write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }

  static std::string Contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vyxfuzz-vyxa-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = fs::canonical(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// A pipe holding the whole archive, its writing end closed: a stream that ends.
class FilledPipe {
 public:
  explicit FilledPipe(std::string_view bytes) {
    if (pipe2(fds_, O_CLOEXEC) != 0) std::abort();
    // Room for all of it: nobody reads while it is written.
    const int room = fcntl(fds_[1], F_SETPIPE_SZ, static_cast<int>(kMostPiped));
    if (room < 0 || static_cast<std::size_t>(room) < bytes.size()) std::abort();
    const char* p = bytes.data();
    for (std::size_t left = bytes.size(); left > 0;) {
      const ssize_t n = write(fds_[1], p, left);
      if (n <= 0) std::abort();
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    close(fds_[1]);
  }
  ~FilledPipe() { close(fds_[0]); }
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;
  int ReadEnd() const { return fds_[0]; }

 private:
  int fds_[2];
};

// A mode run in this process, its standard output and error caught, its standard input the
// archive through a pipe when asked.
struct ModeRun {
  int code = 0;
  std::string out;
  std::string err;
};

inline std::string TakeAll(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

inline ModeRun RunMode(const vyxa::Options& o, std::string_view archive, bool fromStdin) {
  std::fflush(stdout);
  std::fflush(stderr);
  // A standard handle the process was started without is /dev/null, so that the copies below
  // cannot take its number.
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) std::abort();
  }
  const int saved[3] = {dup(STDIN_FILENO), dup(STDOUT_FILENO), dup(STDERR_FILENO)};
  // A fault found inside the mode must still be told where it can be read.
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved[2])));
  }
  const int out = memfd_create("vyxfuzz-out", MFD_CLOEXEC);
  const int err = memfd_create("vyxfuzz-err", MFD_CLOEXEC);
  if (out < 0 || err < 0) std::abort();
  std::optional<FilledPipe> input;
  if (fromStdin) {
    input.emplace(archive);
    dup2(input->ReadEnd(), STDIN_FILENO);
  }
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  ModeRun run;
  switch (o.mode) {
    case vyxa::Mode::kList:
      run.code = vyxa::ListArchive(o);
      break;
    case vyxa::Mode::kTest:
      run.code = vyxa::TestArchive(o);
      break;
    default:
      run.code = vyxa::ExtractArchive(o);
      break;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) dup2(saved[fd], fd);
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
  }
  for (const int fd : saved) close(fd);
  run.out = TakeAll(out);
  run.err = TakeAll(err);
  return run;
}

// No control character (C0, DEL, C1 in UTF-8) but the line ends.
inline bool Printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) >= 0x80 &&
        static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.emplace_back(text.substr(start, end - start));
  }
  return lines;
}

inline bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

inline Finding CheckList(const ModeRun& run, const Walk& walk) {
  if (!Printable(run.out)) return "a control character in the listing";
  const std::vector<std::string> lines = Lines(run.out);
  const std::size_t n = walk.entries.size();
  if (lines.size() != n + 4) return "a listing with another count of rows than of entries";
  const std::string count = std::to_string(n) + (n == 1 ? " entry" : " entries");
  if (!EndsWith(lines.back(), " " + count)) return "a listing's total of another count";
  if ((run.code == vyxa::kExitOk) != walk.complete) return "-l's exit code against the walk";
  return nullptr;
}

inline Finding CheckTest(const ModeRun& run, const Walk& walk) {
  if (!Printable(run.out)) return "a control character in -t's lines";
  std::vector<std::string> verdicts;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("testing ", 0) == 0) verdicts.push_back(line);
  }
  if (verdicts.size() != walk.entries.size()) return "-t tested another count of entries";
  bool allIntact = true;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const Seen& e = walk.entries[i];
    const bool intact = e.intact() && vyxa::StoredNameProblem(e.name) == nullptr;
    allIntact = allIntact && intact;
    if (EndsWith(verdicts[i], " OK") != intact) return "-t's verdict differs from the expansion's";
  }
  if ((run.code == vyxa::kExitOk) != (walk.complete && allIntact)) {
    return "-t's exit code against its verdicts";
  }
  return nullptr;
}

// What -x may have made: the host path of each entry it would take, with the size and CRC of
// each intact one.
struct Expected {
  std::map<std::string, std::set<std::pair<std::uint64_t, std::uint32_t>>> files;
  std::set<std::string> directories;
};

inline std::string HostPath(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + parts[i];
  return path;
}

inline Finding CheckExtract(const Walk& walk, bool replace, bool patterns) {
  const Scratch& scratch = Scratch::Get();
  std::error_code e;
  // Nothing beside the output directory, nothing in its neighbour.
  std::size_t atRoot = 0;
  for (const auto& entry : fs::directory_iterator(scratch.Root(), e)) {
    const std::string name = entry.path().filename().string();
    if (name != "A.VYX" && name != "OUT" && name != "OUTSIDE") return "-x made a file outside";
    ++atRoot;
  }
  if (atRoot != 3) return "-x took away the archive or a directory beside it";
  std::size_t outside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(scratch.Root() / "OUTSIDE", e)) {
    if (entry.path().filename() != "SECRET.TXT") return "-x made a file outside, through a link";
    ++outside;
  }
  if (outside != 1 || Scratch::Contents(scratch.Root() / "OUTSIDE" / "SECRET.TXT") != "secret") {
    return "-x changed the file outside its directory";
  }

  Expected expected;
  std::map<std::string, std::size_t> named;  // entries of each host path, intact or not
  for (const Seen& s : walk.entries) {
    if (vyxa::UnsafeNameProblem(s.name) != nullptr || !s.headerProblem.empty()) continue;
    const std::vector<std::string> parts = vyxa::HostComponents(s.name);
    if (parts.empty()) continue;
    for (std::size_t k = 1; k < parts.size(); ++k) expected.directories.insert(HostPath(parts, k));
    ++named[HostPath(parts, parts.size())];
    if (s.intact()) expected.files[HostPath(parts, parts.size())].insert({s.length, s.crc});
  }
  const fs::path out = scratch.Out();
  std::set<std::string> made;
  for (auto it = fs::recursive_directory_iterator(out, e); it != fs::end(it); it.increment(e)) {
    const std::string path = it->path().lexically_relative(out).string();
    const bool planted = path == "KEEP.TXT" || path == "LINK.TXT" || path == "LDIR";
    if (planted && !replace) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(e)) {
      if (planted) continue;
      return "-x made a link";
    }
    if (it->is_directory(e)) {
      if (expected.directories.count(path) == 0) return "-x made a directory no entry names";
      continue;
    }
    if (!it->is_regular_file(e)) return "-x made something that is no file";
    if (path == "KEEP.TXT" && Scratch::Contents(it->path()) == "keep") continue;
    const auto files = expected.files.find(path);
    if (files == expected.files.end()) return "-x made a file that is no intact entry's";
    const std::string bytes = Scratch::Contents(it->path());
    const std::uint32_t crc =
        vyx::Crc(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (files->second.count({bytes.size(), crc}) == 0) {
      return "-x made a file with the bytes of no intact entry of its name";
    }
    made.insert(path);
  }
  if (!replace && (Scratch::Contents(out / "KEEP.TXT") != "keep" ||
                   fs::read_symlink(out / "LINK.TXT", e) != "../OUTSIDE/GONE.TXT" ||
                   fs::read_symlink(out / "LDIR", e) != "../OUTSIDE")) {
    return "-x -n replaced a file or a link";
  }
  if (patterns) return nullptr;
  // Each intact entry's file, where no other entry, planted file or directory shares its name
  // and no component is too long for the host.
  for (const auto& [path, sizes] : expected.files) {
    const std::string top = path.substr(0, path.find('/'));
    bool free = named[path] == 1 && expected.directories.count(path) == 0 && top != "KEEP.TXT" &&
                top != "LINK.TXT" && top != "LDIR";
    for (std::size_t start = 0; free && start <= path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      free = end - start <= 255;
      start = end + 1;
    }
    // No file of an entry where a directory of this one would go.
    for (std::size_t slash = path.find('/'); free && slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      free = expected.files.count(path.substr(0, slash)) == 0;
    }
    if (free && made.count(path) == 0) return "-x made no file for an intact entry";
  }
  return nullptr;
}

// -x -p: the expansions of the entries it takes, one after another.
inline Finding CheckToStdout(const ModeRun& run, const Walk& walk) {
  std::uint64_t length = 0;
  for (const Seen& s : walk.entries) {
    if (vyxa::UnsafeNameProblem(s.name) != nullptr || !s.headerProblem.empty()) continue;
    length += s.length;
  }
  if (run.out.size() != length) return "-x -p wrote other than the entries' expansions";
  // Each entry's bytes, intact or not, by their CRC.
  std::size_t at = 0;
  for (const Seen& s : walk.entries) {
    if (vyxa::UnsafeNameProblem(s.name) != nullptr || !s.headerProblem.empty()) continue;
    if (vyx::Crc(reinterpret_cast<const std::uint8_t*>(run.out.data()) + at, s.length) != s.crc) {
      return "-x -p wrote other bytes than the entry's expansion";
    }
    at += s.length;
  }
  return nullptr;
}

}  // namespace vyxa_checks

inline Finding RunVyxaArchiveInput(const std::uint8_t* data, std::size_t size) {
  using namespace vyxa_checks;
  if (size < 2 || size - 2 > kMostPiped) return nullptr;
  const std::string_view archive(reinterpret_cast<const char*>(data) + 2, size - 2);
  Scratch& scratch = Scratch::Get();
  scratch.Build(archive);
  const vyxa::ExpansionScratch buffers = vyxa::MakeExpansionScratch();

  // The file, walked twice; then the same bytes as a stream.
  vyxa::ArchiveReader reader;
  std::string shown, error;
  const bool opened = vyxa::OpenArchiveToRead(scratch.Archive().string(), reader, shown, error);
  const bool signature = archive.size() >= 4 && (archive.substr(0, 4) == "\x11\x11\x11\x11" ||
                                                 archive.substr(0, 4) == "\x22\x22\x22\x22");
  if (opened != signature) return "an archive refused, or no archive taken";
  Walk walk, streamed;
  if (opened) {
    walk = WalkArchive(reader, archive, false, true, *buffers);
    if (walk.broken != nullptr) return walk.broken;
    reader.Rewind();
    const Walk again = WalkArchive(reader, archive, false, false, *buffers);
    if (again.broken != nullptr) return again.broken;
    if (!SameEntries(walk, again, false)) return "the walk after Rewind differs";
    for (std::size_t i = 0; i < walk.entries.size(); ++i) {
      const char* a = walk.entries[i].problem;
      const char* b = again.entries[i].problem;
      if ((a == nullptr) != (b == nullptr) || (a != nullptr && std::string_view(a) != b)) {
        return "the verdict with no sink differs";
      }
    }
    const FilledPipe pipe(archive);
    vyxa::ArchiveReader stream;
    if (!stream.OpenStream(pipe.ReadEnd(), error) || !stream.StartsAsArchive()) {
      return "the stream of an archive refused";
    }
    streamed = WalkArchive(stream, archive, true, true, *buffers);
    if (streamed.broken != nullptr) return streamed.broken;
    if (!SameEntries(walk, streamed, true)) return "the archive through a pipe walks otherwise";
  }

  std::uint64_t sizes = 0;
  for (const Seen& s : walk.entries)
    sizes += s.headerProblem.empty() ? s.header.uncompressedSize : 0;
  if (sizes > kMostForModes) return nullptr;

  vyxa::Options o;
  const unsigned mode = data[0] & 3;
  const bool fromStdin = (data[0] & 4) != 0;
  o.mode = mode == 0 ? vyxa::Mode::kList : mode == 1 ? vyxa::Mode::kTest : vyxa::Mode::kExtract;
  o.archive = fromStdin ? vyxa::kStandardStream : scratch.Archive().string();
  o.verbose = (data[0] & 8) != 0;
  o.overwrite = (data[0] & 16) != 0 ? vyxa::Overwrite::kAlways : vyxa::Overwrite::kNever;
  o.toStdout = mode == 3;
  o.directory = scratch.Out().string();
  static const std::vector<std::string> kPatterns[4] = {
      {}, {"*.TXT"}, {"SUB", "a*"}, {"no such entry"}};
  if (mode == 2) o.names = kPatterns[data[1] & 3];
  const ModeRun run = RunMode(o, archive, fromStdin);
  if (!Printable(run.err)) return "a control character in a message";
  if (!opened) {
    if (run.code != vyxa::kExitInputProblem || !run.out.empty()) return "no archive, yet output";
    return nullptr;
  }
  // A stream shows data cut off only as it is read: what the mode sees is the streamed walk.
  const Walk& seen = fromStdin ? streamed : walk;
  switch (mode) {
    case 0:
      return CheckList(run, seen);
    case 1:
      return CheckTest(run, seen);
    case 2:
      if (!seen.complete && run.code == vyxa::kExitOk) return "-x ended well on a damaged archive";
      return CheckExtract(seen, o.overwrite == vyxa::Overwrite::kAlways, !o.names.empty());
    default:
      if (!seen.complete && run.code == vyxa::kExitOk)
        return "-x -p ended well on a damaged archive";
      return CheckToStdout(run, seen);
  }
}

}  // namespace vyxfuzz

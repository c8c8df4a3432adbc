// One fuzz input through the extractor's whole walk over an archive held in memory: headers,
// selection, the stored-name test, the question, creates below the output directory, the
// expanders, the CRC verdict, on a scratch drive. Shared by the libFuzzer target and the test
// that replays its corpus; the walk returns how it ended, so that each input runs in the same
// process.
//
// Input: byte 0 picks the file specifications (bits 0-1), whether the output directory is
// given (bit 2: "OUT\" from C:\, or none from C:\OUT) and how the reads are cut (bits 3-4: as
// asked, one byte each, any size, small sizes); bytes 1 and 2 seed the read sizes; the rest is
// the archive.
//
// The scratch drive C: holds OUT\ (the output directory) with KEEP.TXT, a dangling link
// LINK.TXT -> ..\OUTSIDE\GONE.TXT, a link LDIR -> ..\OUTSIDE and the directory SUB\, and
// OUTSIDE\ with SECRET.TXT. After the walk nothing outside OUT\ has changed, the existing file
// and both links are as they were (no key ever answers the question with Y), every file made
// has the whole name of an entry, the files together hold no more than the entries' data can
// make, and the archive was read front to back, nothing after its end.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "extractor/archive/archive_source.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/driver/extractor.h"
#include "extractor/report/report.h"
#include "fuzz/finding.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

namespace vyxfuzz {

namespace walk_checks {

namespace fs = std::filesystem;

// No output file may grow past this; a write beyond it comes back short, a full disk.
inline constexpr rlim_t kFileCap = 256 << 10;
// Most bytes one compressed byte can stand for: a 9-bit shrink code for a string of the whole
// dictionary's depth. Generous; it still tells a bomb from an expansion.
inline constexpr std::uint64_t kMostPerByte = 8192;

// The archive bytes as the reader's source, handing out reads of the sizes the input draws,
// and checking that the walk is one pass: no seek backwards, no read after the end was seen.
class CheckingSource final : public vyxo::ArchiveSource {
 public:
  CheckingSource(const std::uint8_t* data, std::size_t size, unsigned mode, std::uint32_t seed)
      : data_(data), size_(size), mode_(mode), state_(seed * 2654435761u + 1) {}

  platform::ResultCode Read(std::uint8_t* buffer, std::uint16_t count,
                            std::uint16_t& got) override {
    if (ended_) broken_ = "the archive was read again after its end";
    got = 0;
    if (offset_ >= size_ || count == 0) {
      ended_ = ended_ || count != 0;
      return platform::result::kOk;
    }
    std::size_t n = std::min<std::size_t>(count, size_ - offset_);
    n = std::min<std::size_t>(n, Drawn(count));
    std::copy(data_ + offset_, data_ + offset_ + n, buffer);
    offset_ += n;
    got = static_cast<std::uint16_t>(n);
    return platform::result::kOk;
  }
  platform::ResultCode Position(std::int64_t& position) override {
    position = static_cast<std::int64_t>(offset_);
    return platform::result::kOk;
  }
  platform::ResultCode Seek(std::int64_t position) override {
    if (ended_) broken_ = "a seek after the end of the archive";
    if (position < 0 || static_cast<std::uint64_t>(position) < offset_) {
      broken_ = "a seek backwards";
    }
    offset_ = static_cast<std::size_t>(std::max<std::int64_t>(position, 0));
    return platform::result::kOk;
  }
  platform::ResultCode Close() override { return platform::result::kOk; }

  Finding broken() const { return broken_; }

 private:
  // 1..count: the size one read gives.
  std::size_t Drawn(std::uint16_t count) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    switch (mode_) {
      case 1:
        return 1;
      case 2:
        return 1 + state_ % count;
      case 3:
        return 1 + state_ % 16;
      default:
        return count;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  unsigned mode_;
  std::uint32_t state_;
  bool ended_ = false;
  Finding broken_ = nullptr;
};

// What the archive's entries allow, read with every length followed as the walk follows them.
// The most output: a stored entry copies at most its data, an expanded one makes at most its
// size and at most kMostPerByte per data byte, an entry without data makes nothing. The names:
// each stored name folded as the DOS layer folds a path ("\" and "/" separate, "." and empty
// components go, ".." goes up), upper case, "/" between the components.
struct ArchiveView {
  std::uint64_t mostOutput = 0;
  std::set<std::string> names;
};

inline std::string FoldedUpper(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      std::string upper(part);
      for (char& c : upper) c = platform::UpCase(c);
      parts.push_back(upper);
    }
    start = end + 1;
  }
  std::string folded;
  for (const std::string& part : parts) folded += (folded.empty() ? "" : "/") + part;
  return folded;
}

inline ArchiveView ViewArchive(const std::uint8_t* data, std::size_t size) {
  ArchiveView view;
  std::size_t pos = 0;
  while (size - pos >= vyx::kSignatureSize + vyx::kFixedHeaderSize) {
    if (vyx::LoadU16(data + pos) != vyx::kEntrySignatureWord ||
        vyx::LoadU16(data + pos + 2) != vyx::kEntrySignatureWord) {
      break;
    }
    const vyx::FixedHeader h = vyx::DecodeFixedHeader(data + pos + vyx::kSignatureSize);
    pos += vyx::kSignatureSize + vyx::kFixedHeaderSize;
    // A name cut by the end of the archive reads on as FFh bytes, as every missing byte does.
    std::string name(reinterpret_cast<const char*>(data + pos),
                     std::min<std::size_t>(h.nameLength, size - pos));
    name.resize(h.nameLength, '\xFF');
    view.names.insert(FoldedUpper(name));
    pos = std::min<std::size_t>(size, pos + h.nameLength + h.extraLength);
    const std::uint64_t held = std::min<std::uint64_t>(h.compressedSize, size - pos);
    if (h.method == vyx::kStored) {
      view.mostOutput += held;
    } else if (h.method <= vyx::kReduced4) {
      view.mostOutput += std::min<std::uint64_t>(h.uncompressedSize, held * kMostPerByte);
    }
    pos += static_cast<std::size_t>(held);
  }
  return view;
}

// The scratch drive: made afresh for every input, so that each run sees the same files.
class WalkDrive {
 public:
  static WalkDrive& Get() {
    static WalkDrive drive;
    return drive;
  }
  const fs::path& Root() const { return root_; }

  void Build() const {
    std::error_code ignored;
    fs::remove_all(root_ / "OUT", ignored);
    fs::remove_all(root_ / "OUTSIDE", ignored);
    fs::create_directories(root_ / "OUT" / "SUB");
    fs::create_directories(root_ / "OUTSIDE");
    std::ofstream(root_ / "OUT" / "KEEP.TXT") << "keep";
    std::ofstream(root_ / "OUTSIDE" / "SECRET.TXT") << "secret";
    fs::create_symlink("../OUTSIDE/GONE.TXT", root_ / "OUT" / "LINK.TXT");
    fs::create_directory_symlink("../OUTSIDE", root_ / "OUT" / "LDIR");
  }

  // Whether anything but the output directory's own new files has changed.
  Finding Changed() const {
    std::error_code e;
    std::size_t atRoot = 0;
    for (const auto& entry : fs::directory_iterator(root_, e)) {
      const std::string name = entry.path().filename().string();
      if (name != "OUT" && name != "OUTSIDE") return "a file made outside the output directory";
      ++atRoot;
    }
    if (atRoot != 2) return "the output directory or its neighbour is gone";
    std::size_t outside = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "OUTSIDE", e)) {
      if (entry.path().filename() != "SECRET.TXT") return "a file made outside, through a link";
      ++outside;
    }
    if (outside != 1 || Contents(root_ / "OUTSIDE" / "SECRET.TXT") != "secret") {
      return "the file outside the output directory changed";
    }
    if (Contents(root_ / "OUT" / "KEEP.TXT") != "keep") return "an existing file overwritten";
    if (fs::read_symlink(root_ / "OUT" / "LINK.TXT", e) != "../OUTSIDE/GONE.TXT" ||
        fs::read_symlink(root_ / "OUT" / "LDIR", e) != "../OUTSIDE") {
      return "a link in the output directory replaced";
    }
    return nullptr;
  }

  // The files the walk made below the output directory: their bytes, and whether each has
  // the name of an entry (none made through a cut name) and no directory was made.
  Finding Made(const ArchiveView& archive) const {
    std::uint64_t bytes = 0;
    std::error_code e;
    const fs::path out = root_ / "OUT";
    for (auto it = fs::recursive_directory_iterator(out, e); it != fs::end(it); it.increment(e)) {
      const fs::path& p = it->path();
      if (p == out / "KEEP.TXT" || p == out / "LINK.TXT" || p == out / "LDIR") {
        it.disable_recursion_pending();
        continue;
      }
      if (p == out / "SUB") continue;
      if (it->is_symlink(e)) return "a link made";
      if (it->is_directory(e)) return "a directory made";
      std::string name;
      if (!platform::Utf8ToCp437(fs::relative(p, out, e).string(), name) ||
          archive.names.count(FoldedUpper(name)) == 0) {
        return "a file made under a name that no entry has";
      }
      bytes += it->file_size(e);
    }
    if (bytes > archive.mostOutput) return "more output than the archive's data can make";
    return nullptr;
  }

 private:
  WalkDrive() {
    // SIGXFSZ would end the process at the cap; ignored, the write comes back short.
    std::signal(SIGXFSZ, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "vyxfuzz-walk-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = fs::canonical(pattern);
  }
  ~WalkDrive() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::string Contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

// For the length of one walk: standard output to /dev/null (the program's text would flood
// the fuzzer's log), and the file-size cap.
class WalkSurroundings {
 public:
  WalkSurroundings() : savedOut_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    getrlimit(RLIMIT_FSIZE, &savedLimit_);
    rlimit capped = savedLimit_;
    capped.rlim_cur = std::min(savedLimit_.rlim_max, kFileCap);
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~WalkSurroundings() {
    setrlimit(RLIMIT_FSIZE, &savedLimit_);
    dup2(savedOut_, STDOUT_FILENO);
    close(savedOut_);
  }
  WalkSurroundings(const WalkSurroundings&) = delete;
  WalkSurroundings& operator=(const WalkSurroundings&) = delete;

 private:
  int savedOut_;
  rlimit savedLimit_{};
};

}  // namespace walk_checks

inline Finding RunWalkInput(const std::uint8_t* data, std::size_t size) {
  using namespace walk_checks;
  if (size < 3) return nullptr;
  WalkDrive& drive = WalkDrive::Get();
  drive.Build();
  const std::uint8_t* archive = data + 3;
  const std::size_t archiveSize = size - 3;
  const bool givenOutput = (data[0] & 4) != 0;
  CheckingSource source(archive, archiveSize, (data[0] >> 3) & 3,
                        static_cast<std::uint32_t>(data[1] | (data[2] << 8)));
  {
    WalkSurroundings surroundings;
    platform::DosSettings settings;
    settings.driveRoots['C' - 'A'] = drive.Root().string();
    settings.memoryKb = 600;
    // The DOS layer takes its current directory from the host's at its start.
    const fs::path here = fs::current_path();
    fs::current_path(givenOutput ? drive.Root() : drive.Root() / "OUT");
    platform::Dos dos(settings, 0, nullptr);
    fs::current_path(here);
    platform::Terminal keyboard{platform::NoTerminal{}};  // every answer is Enter: no
    platform::CellScreen screen(keyboard);
    platform::Console console(screen, keyboard);
    console.StartUp();
    vyxo::Extractor x{dos, console};
    x.commandLine.archiveName = "MEM.VYX";
    if (givenOutput) x.commandLine.outputPath = "OUT\\";
    static constexpr std::string_view kSpecs[4][3] = {{"*.*"},
                                                      {"*.*", "SUB\\*.*", "LDIR\\*.*"},
                                                      {"*.TXT", "?*.*"},
                                                      {"*.*", "..\\*.*", "SUB\\..\\*.*"}};
    for (const std::string_view spec : kSpecs[data[0] & 3]) {
      if (!spec.empty()) x.commandLine.fileSpecs[x.commandLine.specCount++] = spec;
    }
    // The walk stops early only when the archive cannot be read to its end (a damaged header,
    // a decoder stop, a failed write); the memory source never fails to read or to tell its
    // position, so no stop is a run-time error.
    vyxo::Stop stop = vyxo::AllocateIoBuffers(x);
    if (!stop) stop = vyxo::WalkArchiveFrom(x, source);
    if (stop.kind == vyxo::Stop::kRunTimeError) {
      return "the walk stopped with a run-time error, which the memory source cannot cause";
    }
    if (x.writer.file.IsOpen()) dos.Close(x.writer.file);
  }
  if (const Finding f = source.broken()) return f;
  if (const Finding f = drive.Changed()) return f;
  return drive.Made(ViewArchive(archive, archiveSize));
}

}  // namespace vyxfuzz

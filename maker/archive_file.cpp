#include "maker/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vyxa {
namespace {

constexpr std::size_t kWriteBlock = 65536;

bool IsSignature(std::span<const std::uint8_t> bytes, std::uint16_t word) {
  return vyx::LoadU16(&bytes[0]) == word && vyx::LoadU16(&bytes[2]) == word;
}

std::array<std::uint8_t, vyx::kSignatureSize> Signature(std::uint16_t word) {
  std::array<std::uint8_t, vyx::kSignatureSize> sig{};
  vyx::StoreU16(&sig[0], word);
  vyx::StoreU16(&sig[2], word);
  return sig;
}

// Signature, fixed header and name.
std::vector<std::uint8_t> EntryHead(const std::string& storedName, DosStamp stamp,
                                    std::uint32_t crc, std::uint32_t uncompressedSize,
                                    const EncodedEntry& entry) {
  std::vector<std::uint8_t> out;
  const auto sig = Signature(vyx::kEntrySignatureWord);
  out.insert(out.end(), sig.begin(), sig.end());
  vyx::FixedHeader h;
  h.versionNeeded = kVersionNeeded;
  h.method = entry.method;
  h.fileTime = stamp.fileTime;
  h.fileDate = stamp.fileDate;
  h.crc = crc;
  h.compressedSize = static_cast<std::uint32_t>(entry.data.size());
  h.uncompressedSize = uncompressedSize;
  h.nameLength = static_cast<std::uint16_t>(storedName.size());
  const auto fixed = vyx::EncodeFixedHeader(h);
  out.insert(out.end(), fixed.begin(), fixed.end());
  out.insert(out.end(), storedName.begin(), storedName.end());
  return out;
}

unsigned CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ArchivePathOf(const std::string& given) {
  return given.find('.') == std::string::npos ? given + ".VYX" : given;
}

void AppendEntry(std::vector<std::uint8_t>& out, const std::string& storedName, DosStamp stamp,
                 std::uint32_t crc, std::uint32_t uncompressedSize, const EncodedEntry& entry) {
  const auto head = EntryHead(storedName, stamp, crc, uncompressedSize, entry);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), entry.data.begin(), entry.data.end());
}

void AppendEndSignature(std::vector<std::uint8_t>& out) {
  const auto sig = Signature(vyx::kEndSignatureWord);
  out.insert(out.end(), sig.begin(), sig.end());
}

ArchiveWriter::~ArchiveWriter() {
  Discard();
}

bool ArchiveWriter::Open(const std::string& archivePath, std::string& error) {
  target_ = archivePath;
  // mkstemp makes a file that did not exist, so a name planted beforehand cannot redirect the
  // writes; it is in the target's directory, so that the rename stays on one file system.
  std::string pattern = archivePath + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  fd_ = fd;
  temp_ = pattern;
  struct stat old {};
  mode_ = stat(archivePath.c_str(), &old) == 0 ? (old.st_mode & 07777u) : (0666u & ~CurrentUmask());
  buffer_.reserve(kWriteBlock);
  return true;
}

bool ArchiveWriter::Add(const std::string& storedName, DosStamp stamp, std::uint32_t crc,
                        std::uint32_t uncompressedSize, const EncodedEntry& entry,
                        std::string& error) {
  const auto head = EntryHead(storedName, stamp, crc, uncompressedSize, entry);
  return Write(head, error) && Write(entry.data, error);
}

bool ArchiveWriter::Commit(std::string& error) {
  const auto end = Signature(vyx::kEndSignatureWord);
  bool ok = Write(end, error) && Flush(error);
  if (ok && (fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || fsync(fd_) != 0)) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || std::rename(temp_.c_str(), target_.c_str()) != 0) {
      error = std::strerror(errno);
      ok = false;
    }
  }
  if (!ok) {
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

bool ArchiveWriter::Write(std::span<const std::uint8_t> bytes, std::string& error) {
  if (buffer_.size() + bytes.size() > kWriteBlock && !Flush(error)) return false;
  if (bytes.size() >= kWriteBlock) return WriteAll(fd_, bytes, error);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return true;
}

bool ArchiveWriter::Flush(std::string& error) {
  if (!WriteAll(fd_, buffer_, error)) return false;
  buffer_.clear();
  return true;
}

void ArchiveWriter::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

bool LoadArchive(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  std::vector<std::uint8_t> block(kWriteBlock);
  std::size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
  }
  const bool failed = std::ferror(f) != 0;
  if (failed) error = std::strerror(errno);
  std::fclose(f);
  return !failed;
}

ArchiveWalk WalkArchive(std::span<const std::uint8_t> archive) {
  ArchiveWalk walk;
  std::size_t pos = 0;
  const std::size_t size = archive.size();
  for (;;) {
    if (size - pos < vyx::kSignatureSize) {
      walk.problem = pos == size ? "no end signature" : "cut off inside a signature";
      return walk;
    }
    const auto sig = archive.subspan(pos, vyx::kSignatureSize);
    if (IsSignature(sig, vyx::kEndSignatureWord)) {
      walk.complete = true;
      return walk;
    }
    if (!IsSignature(sig, vyx::kEntrySignatureWord)) {
      walk.problem = "missing or invalid entry header at offset " + std::to_string(pos);
      return walk;
    }
    pos += vyx::kSignatureSize;
    if (size - pos < vyx::kFixedHeaderSize) {
      walk.problem = "cut off inside an entry header";
      return walk;
    }
    ArchiveEntry entry;
    entry.header = vyx::DecodeFixedHeader(&archive[pos]);
    pos += vyx::kFixedHeaderSize;
    if (entry.header.nameLength > vyx::kMaxNameLength) {
      walk.problem = "a name longer than 255 bytes";
      return walk;
    }
    if (entry.header.extraLength > vyx::kMaxExtraLength) {
      walk.problem = "an extra field longer than 255 bytes";
      return walk;
    }
    const std::size_t fieldBytes = std::size_t{entry.header.nameLength} + entry.header.extraLength;
    if (size - pos < fieldBytes) {
      walk.problem = "cut off inside an entry header";
      return walk;
    }
    entry.name.assign(reinterpret_cast<const char*>(&archive[pos]), entry.header.nameLength);
    pos += fieldBytes;
    entry.dataOffset = pos;
    const std::size_t left = size - pos;
    entry.dataAvailable = entry.header.compressedSize < left ? entry.header.compressedSize : left;
    const bool cut = entry.dataAvailable < entry.header.compressedSize;
    pos += entry.dataAvailable;
    walk.entries.push_back(std::move(entry));
    if (cut) {
      walk.problem = "cut off inside the data of " + walk.entries.back().name;
      return walk;
    }
  }
}

}  // namespace vyxa

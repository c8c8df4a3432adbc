/*
 * Builds archive bytes in memory, in a temporary file that is later renamed, or straight to a
 * stream, and walks existing archives through one block buffer. On the writing side the order is
 * open, then copied or begun-and-finished entries, then Commit; bytes pass from Write to Emit to
 * Flush, and the first failure stays in error_ and blocks further output. On the reading side Next
 * sets the position and length of the current entry's data, and ReadData consumes them. ReadAt
 * serves both, with pread for regular files and forward-only read for streams. CopyEntry joins the
 * two sides and depends on the reader still standing at the entry it is given.
 */
#include "maker/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_files.h"

namespace vyxa {
namespace {

namespace host = platform::host;

// The archive's offsets are 64-bit and go to pread, pwrite, lseek and ftruncate as off_t.
static_assert(sizeof(off_t) >= sizeof(std::uint64_t),
              "off_t must be 64-bit (_FILE_OFFSET_BITS=64)");

constexpr std::size_t kWriteBlock = 65536;
constexpr std::size_t kReadBlock = 65536;

// A signature is one 16-bit word stored twice, so both halves must match; Signature builds the
// same pattern.
bool IsSignature(const std::uint8_t* bytes, std::uint16_t word) {
  return vyx::LoadU16(&bytes[0]) == word && vyx::LoadU16(&bytes[2]) == word;
}

std::array<std::uint8_t, vyx::kSignatureSize> Signature(std::uint16_t word) {
  std::array<std::uint8_t, vyx::kSignatureSize> sig{};
  vyx::StoreU16(&sig[0], word);
  vyx::StoreU16(&sig[2], word);
  return sig;
}

// The lengths are narrowed to 16 bits without a check: a name of 65536 bytes would be recorded as
// 0. Callers must pass lengths already within the format's limits.
vyx::FixedHeader HeaderOf(const std::string& storedName, std::size_t extraLength,
                          const EntryFields& f) {
  vyx::FixedHeader h;
  h.versionNeeded = kVersionNeeded;
  h.method = f.method;
  h.fileTime = f.stamp.fileTime;
  h.fileDate = f.stamp.fileDate;
  h.crc = f.crc;
  h.compressedSize = f.compressedSize;
  h.uncompressedSize = f.uncompressedSize;
  h.nameLength = static_cast<std::uint16_t>(storedName.size());
  h.extraLength = static_cast<std::uint16_t>(extraLength);
  return h;
}

// Signature, fixed header, name and extra field.
std::vector<std::uint8_t> EntryHead(const std::string& storedName,
                                    std::span<const std::uint8_t> extra,
                                    const EntryFields& fields) {
  // The vector is sized exactly, since the copies below write through iterators and do not grow
  // it. Their order is the layout that Next reads back.
  std::vector<std::uint8_t> out(vyx::kSignatureSize + vyx::kFixedHeaderSize + storedName.size() +
                                extra.size());
  const auto sig = Signature(vyx::kEntrySignatureWord);
  const auto fixed = vyx::EncodeFixedHeader(HeaderOf(storedName, extra.size(), fields));
  auto at = std::copy(sig.begin(), sig.end(), out.begin());
  at = std::copy(fixed.begin(), fixed.end(), at);
  at = std::copy(storedName.begin(), storedName.end(), at);
  std::copy(extra.begin(), extra.end(), at);
  return out;
}

// The old archive's owner and group on the new one, where the system lets this run give them:
// the superuser keeps both, the owner a group of its own; otherwise the new file stays the
// run's, as any file it makes.
void KeepOwner(int fd, const struct stat& old) {
  struct stat now {};
  if (fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid)) return;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
  // A refused change of owner refuses the group with it, so the group is tried alone; uid -1 means
  // "leave the owner". A failure here is ignored, and the archive is still committed.
  if (now.st_gid != old.st_gid) (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

unsigned CurrentUmask() {
  // umask can be read only by setting it, so it is 0 for a moment and then put back. The mask
  // belongs to the whole process: call this while no other thread is creating files.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

std::string ArchivePathOf(const std::string& given) {
  if (!vyx::TakesDefaultExtension(given)) return given;
  // "vyxa -l CMAKE" means the file CMAKE when there is one; "vyxa -r SITE SITE" makes SITE.VYX.
  struct stat st {};
  // A name that cannot be looked up, for whatever reason, gets the extension just as a missing one
  // does.
  if (stat(given.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return given;
  return given + std::string(vyx::kDefaultExtension);
}

void AppendEntry(std::vector<std::uint8_t>& out, const std::string& storedName, DosStamp stamp,
                 std::uint32_t crc, std::uint32_t uncompressedSize, const EncodedEntry& entry) {
  // The compressed size comes from the data itself; crc and uncompressedSize are stored as the
  // caller gives them, unchecked.
  const EntryFields fields{entry.method, stamp, crc, static_cast<std::uint32_t>(entry.data.size()),
                           uncompressedSize};
  const auto head = EntryHead(storedName, {}, fields);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), entry.data.begin(), entry.data.end());
}

void AppendEndSignature(std::vector<std::uint8_t>& out) {
  const auto sig = Signature(vyx::kEndSignatureWord);
  out.insert(out.end(), sig.begin(), sig.end());
}

ArchiveWriter::~ArchiveWriter() {
  // After a successful Commit fd_ is -1 and temp_ is empty, so this does nothing. The same holds
  // for a writer that was never opened, whose target_ is still null.
  Discard();
}

bool ArchiveWriter::Open(const UpdateLock& target, std::string& error) {
  target_ = &target;
  // A new file of its own, so that a name planted beforehand cannot redirect the writes; in the
  // target's directory, so that the rename stays on one file system.
  UniqueFd made;
  if (const int why = CreateTemporaryFile(target.directory(), made, temp_, cleanup_); why != 0) {
    error = std::strerror(why);
    return false;
  }
  // From here the writer owns the bare descriptor; Commit or Discard closes it.
  fd_ = made.Release();
  // An old archive passes on its permission and set-id bits; a new one gets the usual default, for
  // example 0644 under a umask of 022. The mode is only noted here and applied in Commit.
  mode_ = target.existed() ? (target.locked().st_mode & 07777u) : (0666u & ~CurrentUmask());
  buffer_.reserve(kWriteBlock);
  return true;
}

void ArchiveWriter::OpenStream(int fd, const std::string& spillDirectory) {
  fd_ = fd;
  stream_ = true;
  entryData_ = std::make_unique<SpillBuffer>(spillDirectory);
  buffer_.reserve(kWriteBlock);
}

// The entry must be the one Next returned last: the head is read by its offset, but the data comes
// from the reader's current position. Reading the head through ReadAt leaves that position alone.
bool ArchiveWriter::CopyEntry(ArchiveReader& from, const ArchiveEntry& e, std::string& error) {
  std::vector<std::uint8_t> block(std::size_t{vyx::kSignatureSize} + vyx::kFixedHeaderSize +
                                  e.header.nameLength + e.header.extraLength);
  bool ok = from.ReadAt(e.headerOffset, block.data(), block.size()) == block.size() && Write(block);
  block.resize(kReadBlock);
  for (std::size_t got; ok && (got = from.ReadData(block.data(), block.size())) > 0;) {
    ok = Write({block.data(), got});
  }
  // ReadData returns 0 both at the end of the data and on a failure, so readError tells a whole
  // copy from a short one.
  if (ok && from.readError().empty()) return true;
  error = !error_.empty() ? error_
                          : "cannot read " + DisplayName(e.name) + " from the old archive: " +
                                (from.readError().empty() ? "cut off" : from.readError());
  return false;
}

bool ArchiveWriter::BeginEntry(const std::string& storedName, std::span<const std::uint8_t> extra,
                               std::string& error) {
  entryStart_ = offset_;
  entryName_ = storedName;
  // Extra bytes beyond the limit are dropped, because Next stops its walk at an extra field that
  // is too long.
  entryExtra_.assign(extra.begin(),
                     extra.begin() + std::min<std::size_t>(extra.size(), vyx::kMaxExtraLength));
  if (stream_) {
    // Nothing goes out yet: the sizes and the checksum belong in the header, which precedes the
    // data and cannot be changed once sent.
    entryData_->Clear();
    inEntry_ = true;
    return true;
  }
  // The header goes out with zeroed fields to hold its place. FinishEntry overwrites it, using the
  // name and extra field kept above so that the lengths agree.
  if (!Write(EntryHead(storedName, entryExtra_, {}))) {
    error = error_;
    return false;
  }
  return true;
}

bool ArchiveWriter::FinishEntry(const EntryFields& fields, std::string& error) {
  if (stream_) {
    SpillBuffer& data = *entryData_;
    inEntry_ = false;
    // The sizes are known now, so the header goes out first and the spilled data follows it.
    const bool ok = Emit(EntryHead(entryName_, entryExtra_, fields)) &&
                    data.ReadBack([&](std::span<const std::uint8_t> b) { return Emit(b); });
    if (!ok) error = !error_.empty() ? error_ : "temporary file: " + data.error();
    data.Clear();
    return ok;
  }
  // The placeholder header may still be in the buffer. Without this flush it would be written
  // later, over the finished one.
  if (!Flush()) {
    error = error_;
    return false;
  }
  const auto fixed = vyx::EncodeFixedHeader(HeaderOf(entryName_, entryExtra_.size(), fields));
  const auto at = static_cast<off_t>(entryStart_ + vyx::kSignatureSize);
  // pwrite leaves the file position where it was, at the end of the data, so the next entry is
  // appended there.
  if (pwrite(fd_, fixed.data(), fixed.size(), at) != static_cast<ssize_t>(fixed.size())) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool ArchiveWriter::AbandonEntry(std::string& error) {
  if (stream_) {
    // The header of a streamed entry goes out only in FinishEntry, so dropping the spilled data is
    // enough. error_ is cleared because a spill failure left in it would make Emit refuse later
    // entries.
    entryData_->Clear();
    inEntry_ = false;
    error_.clear();
    return true;
  }
  buffer_.clear();
  if (ftruncate(fd_, static_cast<off_t>(entryStart_)) != 0 ||
      lseek(fd_, static_cast<off_t>(entryStart_), SEEK_SET) < 0) {
    error = std::strerror(errno);
    return false;
  }
  offset_ = entryStart_;
  error_.clear();
  return true;
}

bool ArchiveWriter::Commit(std::string& error) {
  const auto end = Signature(vyx::kEndSignatureWord);
  // Emit refuses to write once error_ is set, so an earlier write failure also stops the commit
  // here.
  bool ok = Emit(end) && Flush();
  if (!ok) error = error_;
  if (stream_) return ok;
  if (ok && target_->existed()) KeepOwner(fd_, target_->locked());
  // The mode after the owner: a change of owner may clear the set-id bits.
  if (ok && (fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || fsync(fd_) != 0)) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    const int fd = fd_;
    // Cleared before close, so that Discard does not close the same descriptor number again when
    // close reports an error.
    fd_ = -1;
    if (close(fd) != 0) {
      error = std::strerror(errno);
      ok = false;
    }
  }
  // Only over what was locked: a file that another program put there or removed meanwhile
  // is not replaced by an archive made from what was there before.
  if (ok && !target_->StillHolds()) {
    error = target_->existed() ? "replaced or removed by another program meanwhile; not updated"
                               : "made by another program meanwhile; not replaced";
    ok = false;
  }
  if (ok) {
    const int dir = target_->directory();
    if (const int why = host::RenameAt(dir, temp_, dir, target_->leaf(), target_->existed());
        why != 0) {
      // A file may still appear between the check above and the rename; EEXIST then gives the same
      // message as that check.
      error = why == EEXIST ? "made by another program meanwhile; not replaced"
                            : std::strerror(why);
      ok = false;
    }
  }
  // Each step above runs only while ok holds, so the first error is the one reported, and a
  // failure at any step removes the temporary file here.
  if (!ok) {
    Discard();
    return false;
  }
  temp_.clear();
  cleanup_.Forget();
  return true;
}

bool ArchiveWriter::Write(std::span<const std::uint8_t> bytes) {
  // Between BeginEntry and FinishEntry on a stream the bytes go to the spill buffer, and offset_
  // does not move until they are emitted.
  if (inEntry_) {
    if (entryData_->Write(bytes)) return true;
    error_ = "temporary file: " + entryData_->error();
    return false;
  }
  return Emit(bytes);
}

bool ArchiveWriter::Emit(std::span<const std::uint8_t> bytes) {
  if (!error_.empty()) return false;
  offset_ += bytes.size();
  // With 60000 bytes buffered, 10000 more would pass 65536, so the buffer is flushed first and
  // then holds the 10000. A block of 65536 or more bypasses the buffer, which is empty by then:
  // anything in it would have made the sum exceed the limit. Byte order is kept either way.
  if (buffer_.size() + bytes.size() > kWriteBlock && !Flush()) return false;
  if (bytes.size() >= kWriteBlock) return WriteAll(fd_, bytes, error_);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return true;
}

bool ArchiveWriter::Flush() {
  if (!error_.empty()) return false;
  if (!WriteAll(fd_, buffer_, error_)) return false;
  buffer_.clear();
  return true;
}

void ArchiveWriter::Discard() {
  if (stream_) return;  // standard output stays open; what went out is out
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlinkat(target_->directory(), temp_.c_str(), 0);
  temp_.clear();
  cleanup_.Forget();
}

bool ArchiveReader::Open(const std::string& path, std::string& error) {
  fd_ = UniqueFd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd_.valid() || fstat(fd_.get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISFIFO(st.st_mode)) {
    // A named pipe (or a shell's process substitution) is read as standard input is.
    streaming_ = true;
    // The largest value stands for an unknown size, so the size checks in Next pass and the end
    // shows only when a read falls short.
    fileSize_ = ~std::uint64_t{0};
    buffer_.resize(kReadBlock);
    Rewind();
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  fileSize_ = static_cast<std::uint64_t>(st.st_size);
  buffer_.resize(kReadBlock);
  Rewind();
  return true;
}

bool ArchiveReader::OpenStream(int fd, std::string& error) {
  // The reader works on a duplicate, so its descriptor is separate from the caller's.
  fd_ = UniqueFd(dup(fd));
  if (!fd_.valid()) {
    error = std::strerror(errno);
    return false;
  }
  streaming_ = true;
  fileSize_ = ~std::uint64_t{0};  // known only at its end
  buffer_.resize(kReadBlock);
  Rewind();
  return true;
}

bool ArchiveReader::OpenSame(const ArchiveReader& other, std::string& error) {
  // Duplicates share one file position, but regular files are read with pread at explicit offsets,
  // so the two walks do not disturb each other. Each reader also has its own buffer.
  fd_ = UniqueFd(dup(other.fd_.get()));
  if (!fd_.valid()) {
    error = std::strerror(errno);
    return false;
  }
  fileSize_ = other.fileSize_;
  buffer_.resize(kReadBlock);
  Rewind();
  return true;
}

std::optional<host::FileIdentity> ArchiveReader::identity() const {
  struct stat st {};
  if (!fd_.valid() || fstat(fd_.get(), &st) != 0) return std::nullopt;
  return host::FileIdentity::Of(st);
}

bool ArchiveReader::StartsAsArchive() {
  std::uint8_t sig[vyx::kSignatureSize];
  return ReadAt(0, sig, sizeof sig) == sizeof sig &&
         (IsSignature(sig, vyx::kEntrySignatureWord) || IsSignature(sig, vyx::kEndSignatureWord));
}

// The buffer is kept, since it is tagged with its offset in the archive and stays valid for a new
// walk. readError_ is not cleared.
void ArchiveReader::Rewind() {
  nextHeader_ = 0;
  dataLeft_ = 0;
  ended_ = false;
  endAfterThis_ = false;
  complete_ = false;
  problem_.clear();
}

// Returns false so that Next can return the call directly; with ended_ set, later calls to Next
// also return false and the reason stays in problem_.
bool ArchiveReader::Stop(std::string why) {
  problem_ = std::move(why);
  ended_ = true;
  return false;
}

std::size_t ArchiveReader::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) {
  std::size_t done = 0;
  if (streaming_) {
    // Forward only: what lies before the offset is read and dropped.
    while (done < n) {
      const std::uint64_t at = offset + done;
      const std::uint64_t bufferEnd = bufferStart_ + bufferCount_;
      if (at >= bufferStart_ && at < bufferEnd) {
        const auto from = static_cast<std::size_t>(at - bufferStart_);
        const std::size_t k = std::min(n - done, bufferCount_ - from);
        std::memcpy(to + done, buffer_.data() + from, k);
        done += k;
        continue;
      }
      // Bytes before the buffer are gone from a stream, so a request behind it comes back short.
      if (at < bufferStart_ || streamEnded_) break;
      ssize_t got;
      do {
        got = read(fd_.get(), buffer_.data(), buffer_.size());
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        if (got < 0) readError_ = std::strerror(errno);
        // Remembered so that the stream is not read again after its end. The buffer's bounds stay
        // as they were, and Next takes their end as the stream's length.
        streamEnded_ = true;
        break;
      }
      // The new block begins where the last one ended, not at the wanted offset. With a buffer
      // covering 0 to 65535 and a request at 100000, blocks are read and passed over until one
      // contains 100000.
      bufferStart_ = bufferEnd;
      bufferCount_ = static_cast<std::size_t>(got);
    }
    return done;
  }
  while (done < n) {
    const std::uint64_t at = offset + done;
    if (at >= bufferStart_ && at < bufferStart_ + bufferCount_) {
      const auto from = static_cast<std::size_t>(at - bufferStart_);
      const std::size_t k = std::min(n - done, bufferCount_ - from);
      std::memcpy(to + done, buffer_.data() + from, k);
      done += k;
      continue;
    }
    ssize_t got;
    do {
      got = pread(fd_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      if (got < 0) readError_ = std::strerror(errno);
      break;
    }
    // A regular file is loaded from exactly the wanted offset, so small reads that follow are
    // served from memory and passed-over data need not be read.
    bufferStart_ = at;
    bufferCount_ = static_cast<std::size_t>(got);
  }
  return done;
}

bool ArchiveReader::Next(ArchiveEntry& entry) {
  if (ended_ || endAfterThis_) {
    ended_ = true;
    return false;
  }
  std::uint64_t pos = nextHeader_;
  std::uint8_t fixed[vyx::kSignatureSize + vyx::kFixedHeaderSize];
  std::uint8_t fields[vyx::kMaxNameLength + vyx::kMaxExtraLength];
  const std::uint64_t left = fileSize_ > pos ? fileSize_ - pos : 0;
  if (left < vyx::kSignatureSize) {
    return Stop(left == 0 ? "no end signature" : "cut off inside a signature");
  }
  if (const std::size_t got = ReadAt(pos, fixed, vyx::kSignatureSize);
      got != vyx::kSignatureSize) {
    if (!readError_.empty()) return Stop("cannot be read: " + readError_);
    // Only a stream learns here where it ends.
    const std::uint64_t end = bufferStart_ + bufferCount_;
    // The skipped data ran out before this header's place: with data at 100, 500 bytes long, the
    // next header is due at 600, and a stream ending at 450 was cut off inside that data.
    if (end < pos) return Stop("cut off inside the data of " + lastName_);
    return Stop(got == 0 ? "no end signature" : "cut off inside a signature");
  }
  if (IsSignature(fixed, vyx::kEndSignatureWord)) {
    complete_ = true;
    ended_ = true;
    return false;
  }
  if (!IsSignature(fixed, vyx::kEntrySignatureWord)) {
    return Stop("missing or invalid entry header at offset " + std::to_string(pos));
  }
  entry.headerOffset = pos;
  pos += vyx::kSignatureSize;
  if (fileSize_ - pos < vyx::kFixedHeaderSize ||
      ReadAt(pos, fixed + vyx::kSignatureSize, vyx::kFixedHeaderSize) != vyx::kFixedHeaderSize) {
    return Stop("cut off inside an entry header");
  }
  entry.header = vyx::DecodeFixedHeader(fixed + vyx::kSignatureSize);
  pos += vyx::kFixedHeaderSize;
  // Only the lengths stop the walk here: the other faults rule out the entry alone, and
  // EntryHeaderProblem says which.
  const unsigned faults = vyx::HeaderFaults(entry.header);
  // These two checks must come before the read below: they keep the lengths within the fixed array
  // fields.
  if ((faults & vyx::kNameTooLong) != 0) return Stop("a name longer than 255 bytes");
  if ((faults & vyx::kExtraTooLong) != 0) return Stop("an extra field longer than 255 bytes");
  const std::size_t fieldBytes = std::size_t{entry.header.nameLength} + entry.header.extraLength;
  if (fileSize_ - pos < fieldBytes || ReadAt(pos, fields, fieldBytes) != fieldBytes) {
    return Stop("cut off inside an entry header");
  }
  entry.name.assign(reinterpret_cast<const char*>(fields), entry.header.nameLength);
  entry.extra.assign(reinterpret_cast<const char*>(fields) + entry.header.nameLength,
                     entry.header.extraLength);
  lastName_ = DisplayName(entry.name);
  pos += fieldBytes;
  entry.dataOffset = pos;
  // In a file of 1000 bytes, an entry whose data starts at 900 and claims 300 bytes has 100
  // available. It is still returned, with problem_ set, and the next call ends the walk.
  entry.dataAvailable = std::min<std::uint64_t>(entry.header.compressedSize, fileSize_ - pos);
  nextHeader_ = pos + entry.dataAvailable;
  dataPos_ = pos;
  dataLeft_ = entry.dataAvailable;
  if (entry.dataAvailable < entry.header.compressedSize) {
    problem_ = "cut off inside the data of " + lastName_;
    endAfterThis_ = true;
  }
  return true;
}

std::size_t ArchiveReader::ReadData(std::uint8_t* to, std::size_t n) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, dataLeft_));
  const std::size_t got = ReadAt(dataPos_, to, want);
  // A short read without an error means the input ended early. For a regular file the length was
  // checked against its size at opening, so the file must have shrunk since.
  if (got < want && readError_.empty()) {
    if (streaming_) {
      dataCutOff_ = true;
      problem_ = "cut off inside the data of " + lastName_;
      endAfterThis_ = true;
    } else {
      readError_ = "the archive is shorter than it was";
    }
  }
  dataPos_ += got;
  dataLeft_ -= got;
  // Nothing more can come, so the next call returns 0 and a caller's read loop ends.
  if (got < want) dataLeft_ = 0;
  return got;
}

bool OpenArchiveToRead(const std::string& given, ArchiveReader& reader, std::string& shown,
                       std::string& error) {
  bool opened;
  if (given == kStandardStream) {
    // shown is set before anything can fail, so the caller can name the archive in its error
    // message.
    shown = "standard input";
    if (isatty(STDIN_FILENO) == 1) {
      error = "is a terminal, not an archive";
      return false;
    }
    opened = reader.OpenStream(STDIN_FILENO, error);
  } else {
    shown = ArchivePathOf(given);
    opened = reader.Open(shown, error);
  }
  if (!opened) return false;
  if (!reader.StartsAsArchive()) {
    error = reader.readError().empty() ? "not a VYX archive"
                                       : "cannot be read: " + reader.readError();
    return false;
  }
  return true;
}

}  // namespace vyxa

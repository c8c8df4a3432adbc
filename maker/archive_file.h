// Writing a VYX archive entry by entry as the data is made, and reading an existing one header
// by header from its file with every offset checked, so that a damaged archive can be listed,
// tested and extracted without reading past its end, and no archive is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/archive/vyx_format.h"
#include "maker/encode_io.h"
#include "maker/signal_cleanup.h"
#include "maker/stored_name.h"
#include "maker/unique_fd.h"
#include "maker/update_lock.h"

namespace vyxa {

inline constexpr std::uint16_t kVersionNeeded = 10;

// The ARCHIVE operand that means standard input or output.
inline constexpr const char* kStandardStream = "-";

// The archive a name on the command line means: with ".VYX" added when it has no period
// anywhere, as the extractor reads it, unless a file (no directory) of the name as given
// exists.
std::string ArchivePathOf(const std::string& given);

// An entry's method and data, for archives made in memory (tools and tests).
struct EncodedEntry {
  std::uint16_t method = 0;  // vyx::Method
  std::vector<std::uint8_t> data;
};

// Signature, fixed header, name and data of one entry.
void AppendEntry(std::vector<std::uint8_t>& out, const std::string& storedName, DosStamp stamp,
                 std::uint32_t crc, std::uint32_t uncompressedSize, const EncodedEntry& entry);
void AppendEndSignature(std::vector<std::uint8_t>& out);

// What an entry's header says besides its name.
struct EntryFields {
  std::uint16_t method = 0;
  DosStamp stamp;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
};

class ArchiveReader;
struct ArchiveEntry;

// The archive being made. It goes into a new file of its own (never one that a name already
// points to) beside the target, and takes the target's place only on Commit, with the old
// archive's mode and, where the system permits, its owner; a writer that is not committed
// removes its file. The target is the one an UpdateLock holds, which must outlive the writer. Each entry's header is written first and completed once its
// data is there, so the data goes out as it is made. To a stream, which cannot go back to a
// header, each entry's data is held in a spill buffer until its header has gone out.
class ArchiveWriter final : public ByteSink {
 public:
  ArchiveWriter() = default;
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // error: why it failed, for every call that returns false.
  bool Open(const UpdateLock& target, std::string& error);
  // To fd (standard output), which the writer does not close; entries wait in spillDirectory.
  void OpenStream(int fd, const std::string& spillDirectory);
  // An entry of another archive as it stands there, byte for byte.
  bool CopyEntry(ArchiveReader& from, const ArchiveEntry& e, std::string& error);
  // Signature, a header to be completed, the name and the extra field; then the data through
  // Write.
  bool BeginEntry(const std::string& storedName, std::span<const std::uint8_t> extra,
                  std::string& error);
  bool BeginEntry(const std::string& storedName, std::string& error) {
    return BeginEntry(storedName, {}, error);
  }
  bool Write(std::span<const std::uint8_t> bytes) override;
  const std::string& error() const override { return error_; }
  bool FinishEntry(const EntryFields& fields, std::string& error);
  // Takes the entry begun out again: the archive is as it was before it.
  bool AbandonEntry(std::string& error);
  bool Commit(std::string& error);

 private:
  bool Emit(std::span<const std::uint8_t> bytes);
  bool Flush();
  void Discard();

  int fd_ = -1;
  bool stream_ = false;
  bool inEntry_ = false;                    // to a stream: Write goes to entryData_
  std::unique_ptr<SpillBuffer> entryData_;  // to a stream: the data of the entry begun
  TemporaryFile cleanup_;
  const UpdateLock* target_ = nullptr;
  std::string temp_;              // in the target's directory
  unsigned mode_ = 0;             // the permissions the archive gets
  std::uint64_t offset_ = 0;      // bytes written so far, the buffered ones included
  std::uint64_t entryStart_ = 0;  // where the entry begun lies
  std::string entryName_;
  std::vector<std::uint8_t> entryExtra_;
  std::vector<std::uint8_t> buffer_;
  std::string error_;
};

struct ArchiveEntry {
  vyx::FixedHeader header;
  std::uint64_t headerOffset = 0;   // where its signature lies
  std::string name;                 // code page 437, as stored
  std::string extra;                // the extra field, as stored
  std::uint64_t dataOffset = 0;     // first data byte in the archive
  std::uint64_t dataAvailable = 0;  // data bytes present (less than compressedSize when cut off)
};

// An archive read front to back from its file, header by header; each entry's data can be read
// in blocks before the next header is asked for, or is passed over.
class ArchiveReader {
 public:
  // A named pipe is opened as a stream.
  bool Open(const std::string& path, std::string& error);
  // A stream (standard input), read once from front to back: one walk, no Rewind. The sizes
  // in each header say where the next one lies; data cut off shows only as it is read.
  bool OpenStream(int fd, std::string& error);
  // A second reader of the file other has open (never a stream), at its first entry, for a walk
  // of its own.
  bool OpenSame(const ArchiveReader& other, std::string& error);
  bool streaming() const { return streaming_; }
  // The file read (a stream's too, when it is one), by device and inode.
  std::optional<platform::host::FileIdentity> identity() const;
  // Whether the first bytes are an entry or the end signature: anything else, an empty file
  // included, is no archive. Reads nothing that the walk will not read again.
  bool StartsAsArchive();
  // The next entry, or false at the end of the walk: complete() at the end signature, otherwise
  // problem() says why it stopped. An entry whose data is cut off is given, and ends the walk.
  bool Next(ArchiveEntry& entry);
  // Back to the first entry, for another walk.
  void Rewind();
  bool complete() const { return complete_; }
  const std::string& problem() const { return problem_; }

  // Up to n bytes of what is left of the current entry's data; 0 at its end, or when the file
  // could not be read (readError() then says why).
  std::size_t ReadData(std::uint8_t* to, std::size_t n);
  const std::string& readError() const { return readError_; }
  // A stream that ended inside the current entry's data.
  bool dataCutOff() const { return dataCutOff_; }

 private:
  // Up to n bytes at offset through the buffer; fewer only at the end of the file or on a
  // failure.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n);
  friend class ArchiveWriter;  // copies the head of an entry through ReadAt
  bool Stop(std::string why);

  UniqueFd fd_;
  bool streaming_ = false;
  bool streamEnded_ = false;  // the stream gave all it had
  bool dataCutOff_ = false;
  std::string lastName_;
  std::uint64_t fileSize_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferCount_ = 0;
  std::uint64_t nextHeader_ = 0;
  std::uint64_t dataPos_ = 0;
  std::uint64_t dataLeft_ = 0;
  bool ended_ = false;
  bool endAfterThis_ = false;
  bool complete_ = false;
  std::string problem_;
  std::string readError_;
};

// Opens the ARCHIVE operand of -l, -t and -x: "-" is standard input (never a terminal), any
// other name the file ArchivePathOf finds. shown: the archive's name in messages. A file that
// does not start as an archive is refused before anything is read from it ("not a VYX
// archive").
bool OpenArchiveToRead(const std::string& given, ArchiveReader& reader, std::string& shown,
                       std::string& error);

}  // namespace vyxa

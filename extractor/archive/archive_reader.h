// The buffered archive reader: one pass from front to back through an 8192-byte buffer, entry
// headers into the one EntryHeader record, skips, and the bounded source of an entry's data.
//
// The bytes come from an ArchiveSource (archive_source.h): the archive file, or memory. To run
// the extractor's whole walk over an archive in memory, with reads of any size:
//
//   platform::Dos dos(settings, 0, nullptr);     // drive C: a scratch directory (the output)
//   platform::Console console(screen, keyboard);  // e.g. on a cell screen in memory
//   vyxo::Extractor x{dos, console};
//   x.commandLine.archiveName = "MEM.VYX";        // for the messages only
//   x.commandLine.fileSpecs[0] = "*.*";           // what ParseCommandLine would leave
//   x.commandLine.specCount = 1;
//   vyxo::AllocateIoBuffers(x);
//   vyxo::MemorySource source(bytes, size);
//   source.readSize = [&](std::uint16_t count) { return ...; };  // 1..count, e.g. from the input
//   vyxo::Stop stop = vyxo::WalkArchiveFrom(x, source);  // program.cpp; closes the source
//
// The walk returns the stop that ended it early (a damaged header, a decoder stop, a failed
// read or write), its lines already printed, except for a run-time error, whose line the
// program's end prints (EndOnStop); the program itself is not ended.
//
// Nothing here prints or ends the program: every routine returns what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/archive/archive_source.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/report/report.h"
#include "platform/dos.h"
#include "platform/short_string.h"

namespace vyxo {

inline constexpr std::uint16_t kIoBufferSize = 8192;

// The header of the current entry: the fixed fields as the archive maker reads them too, the
// name and the extra field. Overwritten by each ReadEntryHeader, which takes no size past
// vyx::kLargestSize, so that both sizes hold as signed 32-bit counts.
struct EntryHeader : vyx::FixedHeader {
  platform::ShortString storedName;
  std::uint8_t extraField[vyx::kMaxExtraLength] = {};
};

// The one owner of the position in the archive: a 0-based cursor into the buffer, the count of
// the entry's data not yet taken, and the sticky end. The file position of the next unread
// byte is always the source's position less the buffered bytes not yet read; positions are
// 64-bit, since entries of up to 2 GiB each follow one another without limit.
class ArchiveReader {
 public:
  std::uint8_t* inputBuffer = nullptr;  // kIoBufferSize bytes, owned by the driver

  // Makes source the reader's, clears the end and reads the first block.
  Stop Attach(ArchiveSource& source);
  ArchiveSource* source() const { return source_; }

  // The next archive byte, or -1 once the input has ended (or a read failed: ReadFault).
  std::int16_t ReadByte() {
    if (at_ == count_ && !ended_) Refill();
    if (ended_) return -1;
    return inputBuffer[at_++];
  }
  // Passes over the next n bytes (nothing for n <= 0, or once the input has ended); any size
  // field's value, 2^32 - 1 included, lands exactly.
  Stop Skip(std::int64_t n);

  // True once the input has ended: a read gave nothing, or failed, or the end signature came.
  bool Ended() const { return ended_; }
  void EndAtSignature() {
    ended_ = true;
    endSignatureRead_ = true;
  }
  bool EndSignatureRead() const { return endSignatureRead_; }
  // The code of a failed read, after which the input counts as ended; 0 when none failed.
  platform::ResultCode ReadFault() const { return readFault_; }

  // The current entry's data: its size, then the bytes taken one at a time or in runs.
  void BeginEntryData(std::int32_t compressedSize) { entryLeft_ = compressedSize; }
  std::int32_t EntryDataLeft() const { return entryLeft_; }
  // The buffered bytes that the entry may still take without a read of the source.
  std::span<const std::uint8_t> EntryDataAtHand() const {
    std::size_t n = 0;
    if (!ended_ && entryLeft_ > 0) {
      n = static_cast<std::size_t>(count_ - at_);
      if (static_cast<std::size_t>(entryLeft_) < n) n = static_cast<std::size_t>(entryLeft_);
    }
    return {inputBuffer + at_, n};
  }
  // As EntryDataAtHand, with the buffer refilled first when it is used up: empty once the
  // entry's data or the input has ended.
  std::span<const std::uint8_t> NextEntryRun() {
    if (entryLeft_ > 0 && at_ == count_ && !ended_) Refill();
    return EntryDataAtHand();
  }
  // Takes n of the bytes at hand (n at most EntryDataAtHand's size).
  void TakeEntryData(std::size_t n) {
    at_ = static_cast<std::uint16_t>(at_ + n);
    entryLeft_ -= static_cast<std::int32_t>(n);
  }
  // The next byte of the entry's data, or -1 when it has none left or the input has ended;
  // never a byte past the entry.
  std::int16_t ReadCompressedByte() {
    if (entryLeft_ == 0) return -1;
    const std::int16_t b = ReadByte();
    --entryLeft_;
    return b;
  }

 private:
  void Refill();

  ArchiveSource* source_ = nullptr;
  std::uint16_t count_ = 0;  // valid bytes from the last read
  std::uint16_t at_ = 0;     // the next unread byte; count_: the buffer is used up
  bool ended_ = false;       // sticky: once set, nothing more is read
  bool endSignatureRead_ = false;  // the walk's one proper end
  platform::ResultCode readFault_ = platform::result::kOk;
  std::int32_t entryLeft_ = 0;  // data bytes of the current entry not yet taken
};

// Opens archiveName through file and attaches it; a failed open is Stop::kIoError.
Stop OpenArchive(ArchiveReader& reader, DosFileSource& file,
                 const platform::ShortString& archiveName);
inline Stop AttachArchive(ArchiveReader& reader, ArchiveSource& source) {
  return reader.Attach(source);
}
// Closes the source: its result code (the driver reports it and goes on).
platform::ResultCode CloseArchive(ArchiveReader& reader);

inline std::int16_t ReadArchiveByte(ArchiveReader& reader) { return reader.ReadByte(); }
// n bytes; those past the end of the input read as FFh.
void ReadArchiveBytes(ArchiveReader& reader, std::uint8_t* destination, std::uint16_t n);

// What ReadEntryHeader found when it did not stop: an entry, or the end of the entries.
enum class HeaderRead { kEntry, kEnd };
// The next signature and, for an entry, its header, name and extra field. kEnd at the end
// signature or once the input has ended (EndSignatureRead tells them apart); a damaged header
// or a failed read is the stop returned.
Stop ReadEntryHeader(ArchiveReader& reader, EntryHeader& header, HeaderRead& read);

// Passes over the next n bytes: a failed position query is Stop::kRunTimeError, a failed seek
// Stop::kIoError.
inline Stop SkipArchiveBytes(ArchiveReader& reader, std::int64_t n) { return reader.Skip(n); }

inline std::int16_t ReadCompressedByte(ArchiveReader& reader) {
  return reader.ReadCompressedByte();
}

}  // namespace vyxo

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
//   vyxo::WalkArchiveFrom(x, source);             // program.cpp; closes the source at the end
//
// The walk ends the program (exit code 2) on a damaged header, a decoder
// stop or a failed write, and with a run-time error (platform::RunError) when the source fails
// to read or to tell its position: a caller that must survive those runs the walk in a child
// process, or catches the end in an exit hook.
#pragma once

#include <cstdint>

#include "extractor/archive/archive_source.h"
#include "extractor/archive/vyx_format.h"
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

struct ArchiveReader {
  ArchiveSource* source = nullptr;
  std::uint8_t* inputBuffer = nullptr;  // kIoBufferSize bytes, owned by the driver
  std::uint16_t inputCount = 0;         // valid bytes from the last read
  std::uint16_t inputPos = 1;           // 1-based next unread byte; inputCount + 1: used up
  bool endOfInput = false;              // sticky: once set, nothing more is read
  bool endSignatureRead = false;        // the walk's one proper end
  std::int32_t compressedLeft = 0;      // data bytes of the current entry not yet taken
};

// Opens archiveName through file (ends the program, exit code 2, when that fails), then
// AttachArchive.
void OpenArchive(ArchiveReader& reader, platform::Dos& dos, DosFileSource& file,
                 const platform::ShortString& archiveName);
// Makes source the reader's, clears endOfInput and reads the first block.
void AttachArchive(ArchiveReader& reader, ArchiveSource& source);
void RefillInput(ArchiveReader& reader);  // a failed read: run-time error
// Closes the source; an error is reported and otherwise has no effect.
void CloseArchive(ArchiveReader& reader, platform::Dos& dos);

// The end of the input is sticky: after it no byte costs a read of the source.
inline std::int16_t ReadArchiveByte(ArchiveReader& reader) {
  if (reader.inputPos > reader.inputCount && !reader.endOfInput) RefillInput(reader);
  if (reader.endOfInput) return -1;
  return reader.inputBuffer[reader.inputPos++ - 1];
}

void ReadArchiveBytes(ArchiveReader& reader, std::uint8_t* destination, std::uint16_t n);

// True when an entry was read; false at the end signature or the end of input. Damaged
// headers end the program through FatalError.
bool ReadEntryHeader(ArchiveReader& reader, platform::Dos& dos, EntryHeader& header,
                     const platform::ShortString& archiveName);

// Passes over the next n bytes (nothing for n <= 0, or once the input has ended). A failed
// position query is a run-time error; a failed seek ends the program (exit code 2).
void SkipArchiveBytes(ArchiveReader& reader, platform::Dos& dos, std::int32_t n);

inline std::int16_t ReadCompressedByte(ArchiveReader& reader) {
  if (reader.compressedLeft == 0) return -1;
  const std::int16_t b = ReadArchiveByte(reader);
  --reader.compressedLeft;
  return b;
}

}  // namespace vyxo

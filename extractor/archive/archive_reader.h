// The buffered archive reader: one pass from front to back through an 8192-byte buffer, entry
// headers into the one EntryHeader record, skips, and the bounded source of an entry's data.
#pragma once

#include <cstdint>

#include "extractor/archive/vyx_format.h"
#include "platform/dos.h"
#include "platform/short_string.h"

namespace vyxo {

inline constexpr std::uint16_t kIoBufferSize = 8192;

// The header of the current entry; overwritten by each ReadEntryHeader.
struct EntryHeader {
  std::uint16_t versionNeeded = 0;
  std::uint16_t generalFlags = 0;
  std::uint16_t method = 0;
  std::uint16_t fileTime = 0;
  std::uint16_t fileDate = 0;
  std::uint32_t crc = 0;
  std::int32_t compressedSize = 0;
  std::int32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  platform::ShortString storedName;
  std::uint8_t extraField[vyx::kMaxExtraLength] = {};
};

struct ArchiveReader {
  platform::DosFile file;
  std::uint8_t* inputBuffer = nullptr;  // kIoBufferSize bytes, owned by the driver
  std::uint16_t inputCount = 0;         // valid bytes from the last read
  std::uint16_t inputPos = 1;           // 1-based next unread byte; inputCount + 1: used up
  bool endOfInput = false;
  std::int32_t compressedLeft = 0;  // data bytes of the current entry not yet taken
};

// Opens archiveName (ends the program, exit code 0, when that fails) and reads the first block.
void OpenArchive(ArchiveReader& reader, platform::Dos& dos,
                 const platform::ShortString& archiveName);
void RefillInput(ArchiveReader& reader, platform::Dos& dos);  // a failed read: run-time error
void CloseArchive(ArchiveReader& reader, platform::Dos& dos);

inline std::int16_t ReadArchiveByte(ArchiveReader& reader, platform::Dos& dos) {
  if (reader.inputPos > reader.inputCount) RefillInput(reader, dos);
  if (reader.endOfInput) return -1;
  return reader.inputBuffer[reader.inputPos++ - 1];
}

void ReadArchiveBytes(ArchiveReader& reader, platform::Dos& dos, std::uint8_t* destination,
                      std::uint16_t n);

// True when an entry was read; false at the end signature or the end of input. Damaged
// headers end the program through FatalError.
bool ReadEntryHeader(ArchiveReader& reader, platform::Dos& dos, EntryHeader& header,
                     const platform::ShortString& archiveName);

void SkipArchiveBytes(ArchiveReader& reader, platform::Dos& dos, std::int32_t n);

inline std::int16_t ReadCompressedByte(ArchiveReader& reader, platform::Dos& dos) {
  if (reader.compressedLeft == 0) return -1;
  const std::int16_t b = ReadArchiveByte(reader, dos);
  --reader.compressedLeft;
  return b;
}

}  // namespace vyxo

// The archive reader. Reads go through the 8192-byte buffer; the file position of the next
// unread byte is always the file's position less the buffered bytes not yet read.
#include "extractor/archive/archive_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "extractor/report/report.h"
#include "platform/runtime.h"

namespace vyxo {
namespace {

// A failed read or position query cannot be worked around: it is a run-time error.
void CheckRunTime(platform::ResultCode code) {
  if (code != platform::result::kOk) platform::RunError(code);
}

[[noreturn]] void MissingHeader(platform::Dos& dos, const platform::ShortString& archiveName) {
  FatalError(
      dos, platform::ShortString("Missing or invalid local file header in ") + archiveName.view());
}

}  // namespace

void OpenArchive(ArchiveReader& reader, platform::Dos& dos, DosFileSource& file,
                 const platform::ShortString& archiveName) {
  if (!ReportResultCode(dos, file.Open(archiveName))) EndUnreadable();
  AttachArchive(reader, file);
}

void AttachArchive(ArchiveReader& reader, ArchiveSource& source) {
  reader.source = &source;
  reader.endOfInput = false;
  reader.endSignatureRead = false;
  RefillInput(reader);
}

void RefillInput(ArchiveReader& reader) {
  std::uint16_t got = 0;
  CheckRunTime(reader.source->Read(reader.inputBuffer, kIoBufferSize, got));
  reader.inputCount = got < kIoBufferSize ? got : kIoBufferSize;
  if (reader.inputCount == 0) reader.endOfInput = true;
  reader.inputPos = 1;
}

void CloseArchive(ArchiveReader& reader, platform::Dos& dos) {
  ReportResultCode(dos, reader.source->Close());
}

void ReadArchiveBytes(ArchiveReader& reader, std::uint8_t* destination, std::uint16_t n) {
  for (std::uint16_t i = 0; i < n; ++i) {
    destination[i] = static_cast<std::uint8_t>(ReadArchiveByte(reader) & 0xFF);
  }
}

bool ReadEntryHeader(ArchiveReader& reader, platform::Dos& dos, EntryHeader& header,
                     const platform::ShortString& archiveName) {
  if (reader.endOfInput) return false;

  std::uint8_t signature[vyx::kSignatureSize];
  ReadArchiveBytes(reader, signature, vyx::kSignatureSize);
  const std::uint16_t low = vyx::LoadU16(signature);
  const std::uint16_t high = vyx::LoadU16(signature + 2);
  if (low == vyx::kEndSignatureWord && high == vyx::kEndSignatureWord) {
    reader.endOfInput = true;
    reader.endSignatureRead = true;
    return false;
  }
  if (low != vyx::kEntrySignatureWord || high != vyx::kEntrySignatureWord) {
    MissingHeader(dos, archiveName);
  }

  // A header that the archive's end cuts short is damaged: what its missing bytes would say
  // (a size, a name) is not in the archive, and no file is made by it.
  std::uint8_t fixed[vyx::kFixedHeaderSize];
  ReadArchiveBytes(reader, fixed, vyx::kFixedHeaderSize);
  if (reader.endOfInput) MissingHeader(dos, archiveName);
  static_cast<vyx::FixedHeader&>(header) = vyx::DecodeFixedHeader(fixed);
  // Of the faults the fields can show, these stop the walk; the method is judged entry by
  // entry, and the sizes' agreement by the data itself.
  const unsigned faults = vyx::HeaderFaults(header);
  // A size of 2^31 or more: the header is damaged, and taking it would make the signed counts
  // negative.
  if ((faults & vyx::kSizeOutOfRange) != 0) MissingHeader(dos, archiveName);
  if ((faults & vyx::kNameTooLong) != 0) {
    FatalError(dos, "Filename of compressed file exceeds 255 characters!");
  }
  std::uint8_t name[vyx::kMaxNameLength];
  ReadArchiveBytes(reader, name, header.nameLength);
  if (reader.endOfInput) MissingHeader(dos, archiveName);
  header.storedName = std::string_view(reinterpret_cast<const char*>(name), header.nameLength);

  if ((faults & vyx::kExtraTooLong) != 0) {
    FatalError(dos, "Extra field of compressed file exceeds 255 characters!");
  }
  ReadArchiveBytes(reader, header.extraField, header.extraLength);
  if (reader.endOfInput) MissingHeader(dos, archiveName);
  return true;
}

void SkipArchiveBytes(ArchiveReader& reader, platform::Dos& dos, std::int32_t n) {
  // After the end nothing is read again; a skip never goes back.
  if (reader.endOfInput || n <= 0) return;
  // Buffered bytes not yet read: 0 when the buffer is used up.
  const std::int32_t unread =
      static_cast<std::int32_t>(reader.inputCount) - static_cast<std::int32_t>(reader.inputPos) + 1;
  // Strict: a skip of exactly the unread bytes takes the seek path, whose refill then sees
  // the end of the file when there is nothing after them.
  if (n < unread) {
    reader.inputPos = static_cast<std::uint16_t>(reader.inputPos + n);
    return;
  }
  std::int32_t position = 0;
  CheckRunTime(reader.source->Position(position));
  // The next unread byte's position plus n; a sum beyond the signed 32-bit range stops at its
  // largest value, which lies beyond the end of any archive, instead of wrapping backwards.
  const std::int64_t next = std::int64_t{position} - unread;
  const std::int64_t target =
      std::min<std::int64_t>(next + n, std::numeric_limits<std::int32_t>::max());
  if (!ReportResultCode(dos, reader.source->Seek(static_cast<std::int32_t>(target)))) {
    EndUnreadable();
  }
  RefillInput(reader);
}

}  // namespace vyxo

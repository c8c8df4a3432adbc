// The archive reader. Reads go through the 8192-byte buffer; the file position of the next
// unread byte is always the file's position less the buffered bytes not yet read.
#include "extractor/archive/archive_reader.h"

#include <cstdint>
#include <limits>

namespace vyxo {

Stop ArchiveReader::Attach(ArchiveSource& source) {
  source_ = &source;
  ended_ = false;
  endSignatureRead_ = false;
  readFault_ = platform::result::kOk;
  Refill();
  return readFault_ != platform::result::kOk ? Stop::RunTimeError(readFault_) : Stop{};
}

// A failed read cannot be worked around: it ends the input, and the caller returns it as a
// run-time error before it judges any byte it was given.
void ArchiveReader::Refill() {
  std::uint16_t got = 0;
  const platform::ResultCode code = source_->Read(inputBuffer, kIoBufferSize, got);
  if (code != platform::result::kOk) {
    readFault_ = code;
    got = 0;
  }
  count_ = got < kIoBufferSize ? got : kIoBufferSize;
  if (count_ == 0) ended_ = true;
  at_ = 0;
}

Stop ArchiveReader::Skip(std::int64_t n) {
  // After the end nothing is read again; a skip never goes back.
  if (ended_ || n <= 0) return {};
  // Buffered bytes not yet read: 0 when the buffer is used up.
  const std::int64_t unread = std::int64_t{count_} - std::int64_t{at_};
  // Strict: a skip of exactly the unread bytes takes the seek path, whose refill then sees
  // the end of the file when there is nothing after them.
  if (n < unread) {
    at_ = static_cast<std::uint16_t>(at_ + n);
    return {};
  }
  std::int64_t position = 0;
  if (const platform::ResultCode code = source_->Position(position);
      code != platform::result::kOk) {
    return Stop::RunTimeError(code);
  }
  // The next unread byte's position plus n. The skips of a walk are size fields (below 2^32),
  // so the sum stays far inside the 64-bit range; one beyond it would stop at its largest
  // value rather than wrap backwards.
  const std::int64_t next = position - unread;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const std::int64_t target = next > 0 && n > kLargest - next ? kLargest : next + n;
  if (const platform::ResultCode code = source_->Seek(target);
      code != platform::result::kOk) {
    return Stop::IoError(code);
  }
  Refill();
  return readFault_ != platform::result::kOk ? Stop::RunTimeError(readFault_) : Stop{};
}

Stop OpenArchive(ArchiveReader& reader, DosFileSource& file,
                 const platform::ShortString& archiveName) {
  if (const platform::ResultCode code = file.Open(archiveName); code != platform::result::kOk) {
    return Stop::IoError(code);
  }
  return reader.Attach(file);
}

platform::ResultCode CloseArchive(ArchiveReader& reader) {
  return reader.source()->Close();
}

void ReadArchiveBytes(ArchiveReader& reader, std::uint8_t* destination, std::uint16_t n) {
  for (std::uint16_t i = 0; i < n; ++i) {
    destination[i] = static_cast<std::uint8_t>(reader.ReadByte() & 0xFF);
  }
}

namespace {

// The stop for a header, once its bytes have been read: a failed read comes first, as it
// ended the program there.
Stop Faulted(const ArchiveReader& reader) {
  const platform::ResultCode fault = reader.ReadFault();
  return fault != platform::result::kOk ? Stop::RunTimeError(fault) : Stop{};
}

constexpr Stop kMissingHeader{Stop::kMissingHeader};

}  // namespace

Stop ReadEntryHeader(ArchiveReader& reader, EntryHeader& header, HeaderRead& read) {
  read = HeaderRead::kEnd;
  if (reader.Ended()) return {};

  std::uint8_t signature[vyx::kSignatureSize];
  ReadArchiveBytes(reader, signature, vyx::kSignatureSize);
  if (const Stop stop = Faulted(reader)) return stop;
  const std::uint16_t low = vyx::LoadU16(signature);
  const std::uint16_t high = vyx::LoadU16(signature + 2);
  if (low == vyx::kEndSignatureWord && high == vyx::kEndSignatureWord) {
    reader.EndAtSignature();
    return {};
  }
  if (low != vyx::kEntrySignatureWord || high != vyx::kEntrySignatureWord) return kMissingHeader;

  // A header that the archive's end cuts short is damaged: what its missing bytes would say
  // (a size, a name) is not in the archive, and no file is made by it.
  std::uint8_t fixed[vyx::kFixedHeaderSize];
  ReadArchiveBytes(reader, fixed, vyx::kFixedHeaderSize);
  if (const Stop stop = Faulted(reader)) return stop;
  if (reader.Ended()) return kMissingHeader;
  static_cast<vyx::FixedHeader&>(header) = vyx::DecodeFixedHeader(fixed);
  // Of the faults the fields can show, these stop the walk; the method is judged entry by
  // entry, and the sizes' agreement by the data itself.
  const unsigned faults = vyx::HeaderFaults(header);
  // A size of 2^31 or more: the header is damaged, and taking it would make the signed counts
  // negative.
  if ((faults & vyx::kSizeOutOfRange) != 0) return kMissingHeader;
  if ((faults & vyx::kNameTooLong) != 0) return {Stop::kNameTooLong};
  std::uint8_t name[vyx::kMaxNameLength];
  ReadArchiveBytes(reader, name, header.nameLength);
  if (const Stop stop = Faulted(reader)) return stop;
  if (reader.Ended()) return kMissingHeader;
  header.storedName = std::string_view(reinterpret_cast<const char*>(name), header.nameLength);

  if ((faults & vyx::kExtraTooLong) != 0) return {Stop::kExtraTooLong};
  ReadArchiveBytes(reader, header.extraField, header.extraLength);
  if (const Stop stop = Faulted(reader)) return stop;
  if (reader.Ended()) return kMissingHeader;
  read = HeaderRead::kEntry;
  return {};
}

}  // namespace vyxo

// What an expander works with in the extractor: the bit reader over the entry's data (taken
// through ReadCompressedByte), the output writer, the entry header, DOS and the console; and
// ExtractorIo, the decoders' I/O policy over them.
#pragma once

#include <cstdint>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/output_writer.h"
#include "extractor/expand/bit_reader.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace vyxo {

struct ExpandIo {
  BitReader& bits;
  ArchiveReader& reader;
  OutputWriter& writer;
  const EntryHeader& header;
  platform::Dos& dos;
  platform::Console& console;
};

// The current entry's compressed bytes as the bit reader's source.
struct CompressedByteSource {
  ArchiveReader& reader;
  platform::Dos& dos;

  std::int16_t NextByte() { return ReadCompressedByte(reader, dos); }
};

// The next n bits of the current entry's data (see vyx::ReadBits).
inline std::int16_t ReadBits(BitReader& bits, ArchiveReader& reader, platform::Dos& dos,
                             std::uint8_t n) {
  CompressedByteSource source{reader, dos};
  return vyx::ReadBits(bits, source, n);
}

// The unshrink stops, on the console. BadEscape returns; the other two end the program.
void ShowBadEscape(ExpandIo& io);
[[noreturn]] void StopInvalidCode(ExpandIo& io);
[[noreturn]] void StopStackOverflow(ExpandIo& io, std::uint16_t depth);

// The decoders' I/O policy for the extractor. It works on a copy of the bit reader's state, so
// that the state stays in registers while a decoder runs; Finish() stores it back. Nothing
// takes this object's address, which is what lets the compiler keep it apart from the buffers.
class ExtractorIo {
 public:
  explicit ExtractorIo(ExpandIo& io) : io_(io), bits_(io.bits), source_{io.reader, io.dos} {}
  ExtractorIo(const ExtractorIo&) = delete;
  ExtractorIo& operator=(const ExtractorIo&) = delete;

  std::int16_t ReadBits(std::uint8_t n) { return vyx::ReadBits(bits_, source_, n); }
  void PutByte(std::uint8_t b) { PutOutputByte(io_.writer, io_.dos, b); }
  std::uint32_t BytesWritten() const { return io_.writer.bytesWritten; }
  std::int32_t UncompressedSize() const { return io_.header.uncompressedSize; }
  std::uint16_t Method() const { return io_.header.method; }
  void BadEscape() { ShowBadEscape(io_); }
  [[noreturn]] void InvalidCode() { StopInvalidCode(io_); }
  [[noreturn]] void StackOverflow(std::uint16_t depth) { StopStackOverflow(io_, depth); }

  void Finish() { io_.bits = bits_; }

 private:
  ExpandIo& io_;
  BitReader bits_;
  CompressedByteSource source_;
};

}  // namespace vyxo

// What an expander works with in the extractor: the bit reader over the entry's data (taken
// through ReadCompressedByte), the output writer, the entry header, DOS and the console; and
// ExtractorIo, the decoders' I/O (decoder_io.h) over them.
#pragma once

#include <cstdint>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/output_writer.h"
#include "extractor/expand/bit_reader.h"
#include "extractor/expand/decoder_io.h"
#include "extractor/report/report.h"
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
  RunOutcome& outcome;  // a bad escape damages the entry
};

// The current entry's compressed bytes as the bit reader's source.
struct CompressedByteSource {
  ArchiveReader& reader;

  std::int16_t NextByte() { return ReadCompressedByte(reader); }
};

// The unshrink stops, on the console. BadEscape returns; the other two end the program.
void ShowBadEscape(ExpandIo& io);
[[noreturn]] void StopInvalidCode(ExpandIo& io);
[[noreturn]] void StopStackOverflow(ExpandIo& io, std::uint16_t depth);

// The expanded bytes into the output writer, the stops on the console.
struct ExtractorSink {
  OutputWriter& writer;
  platform::Dos& dos;
  ExpandIo& io;

  void PutByte(std::uint8_t b) { PutOutputByte(writer, dos, b); }
  void BadEscape() { ShowBadEscape(io); }
  [[noreturn]] void InvalidCode() { StopInvalidCode(io); }
  [[noreturn]] void StackOverflow(std::uint16_t depth) { StopStackOverflow(io, depth); }
};

using ExtractorIo = vyx::DecoderIo<CompressedByteSource, ExtractorSink>;

// Runs a decoder over the current entry; the bit reader's state goes back to io.bits.
template <class Decode>
void RunDecoder(ExpandIo& io, Decode decode) {
  ExtractorIo local(io.bits, CompressedByteSource{io.reader}, ExtractorSink{io.writer, io.dos, io},
                    {io.header.method, io.header.uncompressedSize});
  decode(local);
  io.bits = local.bits();
}

}  // namespace vyxo

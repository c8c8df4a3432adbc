// What an expander works with in the extractor: the bit reader over the entry's data (taken
// through ReadCompressedByte), the output writer, the entry header, DOS and the console; and
// ExtractorIo, the decoders' I/O (decoder_io.h) over them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/output_writer.h"
#include "extractor/expand/bit_reader.h"
#include "extractor/expand/decode_result.h"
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

// A bad escape on the console, while the decoder runs; decoding goes on after it.
void ShowBadEscape(ExpandIo& io);
// The stop a decoder returned, on the console: an invalid code or a stack overflow ends the
// program (exit code 2), the bytes expanded before a stack overflow written to the file first.
// Nothing for kEnded.
void EndOnDecoderStop(ExpandIo& io, const vyx::DecodeResult& result);

// The expanded bytes into the output writer, the bad escapes on the console.
struct ExtractorSink {
  OutputWriter& writer;
  platform::Dos& dos;
  ExpandIo& io;

  void PutByte(std::uint8_t b) { PutOutputByte(writer, dos, b); }
  void BadEscape() { ShowBadEscape(io); }
};

using ExtractorIo = vyx::DecoderIo<CompressedByteSource, ExtractorSink>;

// Runs a decoder over the current entry and returns what decode returns; the bit reader's
// state goes back to io.bits.
template <class Decode>
auto RunDecoder(ExpandIo& io, Decode decode) {
  ExtractorIo local(io.bits, CompressedByteSource{io.reader}, ExtractorSink{io.writer, io.dos, io},
                    {io.header.method, static_cast<std::int32_t>(io.header.uncompressedSize)});
  if constexpr (std::is_void_v<decltype(decode(local))>) {
    decode(local);
    io.bits = local.bits();
  } else {
    auto result = decode(local);
    io.bits = local.bits();
    return result;
  }
}

}  // namespace vyxo

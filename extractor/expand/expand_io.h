// What an expander works with in the extractor: the bit reader over the entry's data (taken
// through ReadCompressedByte), the output writer, the entry header, DOS and the console; and
// ExtractorIo, the decoders' I/O (decoder_io.h) over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The current entry's compressed bytes as the bit reader's source. The bytes of the input
// buffer that the entry may still take are walked by a pointer held here, which the decoder
// keeps in a register; the reader's position and count follow at the buffer's end and when
// the decoder is done (Settle). Past them ReadCompressedByte does what it always does.
struct CompressedByteSource {
  explicit CompressedByteSource(ArchiveReader& r) : reader(&r) { Take(); }

  std::int16_t NextByte() {
    if (next != end) [[likely]]
      return *next++;
    Settle();
    const std::int16_t b = ReadCompressedByte(*reader);
    Take();
    return b;
  }
  // The reader as if each byte had been taken by ReadCompressedByte.
  void Settle() {
    const auto taken = static_cast<std::uint16_t>(next - first);
    reader->inputPos = static_cast<std::uint16_t>(reader->inputPos + taken);
    reader->compressedLeft -= taken;
    first = next;
  }

  ArchiveReader* reader;
  const std::uint8_t* first = nullptr;  // the reader's next byte when last settled
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;  // the buffer's end, or the entry's if that comes first

 private:
  // The buffered bytes that ReadCompressedByte would give without a read of the archive.
  void Take() {
    ArchiveReader& r = *reader;
    std::size_t n = 0;
    if (!r.endOfInput && r.inputPos <= r.inputCount && r.compressedLeft > 0) {
      n = static_cast<std::size_t>(r.inputCount + 1 - r.inputPos);
      if (static_cast<std::size_t>(r.compressedLeft) < n) {
        n = static_cast<std::size_t>(r.compressedLeft);
      }
    }
    first = r.inputBuffer + (r.inputPos - 1);
    next = first;
    end = first + n;
  }
};

// A bad escape on the console, while the decoder runs; decoding goes on after it.
void ShowBadEscape(ExpandIo& io);
// The stop a decoder returned, on the console: an invalid code or a stack overflow ends the
// program (exit code 2), the bytes expanded before a stack overflow written to the file first.
// Nothing for kEnded.
void EndOnDecoderStop(ExpandIo& io, const vyx::DecodeResult& result);

// The expanded bytes into the output writer, the bad escapes on the console.
// As PutOutputByte does, with the buffer's free part walked by a pointer held here; the
// writer's position and count follow when the buffer is full and when the decoder is done
// (Settle).
struct ExtractorSink {
  ExtractorSink(OutputWriter& w, platform::Dos& d, ExpandIo& e) : writer(&w), dos(&d), io(&e) {
    Take();
  }

  void PutByte(std::uint8_t b) {
    *next++ = b;
    if (next == end) [[unlikely]] {
      Settle();
      FlushOutput(*writer, *dos);
      Take();
    }
  }
  // As PutByte n times: the buffer goes out at the same byte.
  void PutBytes(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
      const auto room = static_cast<std::size_t>(end - next);
      const std::size_t take = n < room ? n : room;
      std::memcpy(next, bytes, take);
      next += take;
      bytes += take;
      n -= take;
      if (next == end) {
        Settle();
        FlushOutput(*writer, *dos);
        Take();
      }
    }
  }
  // As PutBytes, with 15 bytes past the last readable: where the buffer has room beyond the
  // bytes, they go in blocks of 16, the bytes copied past them overwritten by the next.
  void PutBytesPadded(const std::uint8_t* bytes, std::size_t n) {
    constexpr std::size_t kBlock = 16;
    if (static_cast<std::size_t>(end - next) >= n + kBlock) [[likely]] {
      for (std::size_t i = 0; i < n; i += kBlock) std::memcpy(next + i, bytes + i, kBlock);
      next += n;
      return;
    }
    PutBytes(bytes, n);
  }
  void BadEscape() { ShowBadEscape(*io); }
  void Settle() {
    const auto put = static_cast<std::uint16_t>(next - first);
    writer->outputPos = static_cast<std::uint16_t>(writer->outputPos + put);
    writer->bytesWritten += put;
    first = next;
  }

  OutputWriter* writer;
  platform::Dos* dos;
  ExpandIo* io;
  std::uint8_t* first = nullptr;  // the writer's next free byte when last settled
  std::uint8_t* next = nullptr;
  std::uint8_t* end = nullptr;  // the buffer's end

 private:
  void Take() {
    first = writer->outputBuffer + (writer->outputPos - 1);
    next = first;
    end = writer->outputBuffer + kIoBufferSize;
  }
};

using ExtractorIo = vyx::DecoderIo<CompressedByteSource, ExtractorSink>;

// Runs a decoder over the current entry and returns what decode returns; the bit reader's
// state goes back to io.bits.
template <class Decode>
auto RunDecoder(ExpandIo& io, Decode decode) {
  ExtractorIo local(io.bits, CompressedByteSource(io.reader), ExtractorSink(io.writer, io.dos, io),
                    {io.header.method, static_cast<std::int32_t>(io.header.uncompressedSize)});
  const auto settle = [&] {
    local.SettleBits();
    io.bits = local.bits();
    local.source().Settle();
    local.sink().Settle();
  };
  if constexpr (std::is_void_v<decltype(decode(local))>) {
    decode(local);
    settle();
  } else {
    auto result = decode(local);
    settle();
    return result;
  }
}

}  // namespace vyxo

// What an expander works with in the extractor: the bit reader over the entry's data (taken
// from the archive reader), the output writer, the entry header, DOS for the writes, and the
// driver's handler of a bad escape; and ExtractorIo, the decoders' I/O (decoder_io.h) over
// them. Nothing here prints or ends the program: the first stop met while a decoder runs (a
// failed read of the archive, a failed write of the output) is kept in ExpandIo::stop, after
// which no byte is read or written and no bad escape reported, so that the decoder ends at
// once and the driver reports the stop as it happened.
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
#include "platform/dos.h"

namespace vyxo {

// Called for code 256 followed by neither 1 nor 2, while the decoder runs; decoding goes on
// after it returns. The driver's: it damages the entry and asks for a key on the console.
struct BadEscapeHandler {
  void (*handle)(void* context) = nullptr;
  void* context = nullptr;
};

struct ExpandIo {
  BitReader& bits;
  ArchiveReader& reader;
  OutputWriter& writer;
  const EntryHeader& header;
  platform::Dos& dos;
  BadEscapeHandler badEscape;
  Stop stop = {};  // the first failed read or write while the decoder ran
};

// The current entry's compressed bytes as the bit reader's source. The bytes that the entry
// may take from the reader's buffer without a read are walked by a pointer held here, which the
// decoder keeps in a register; what was walked is taken from the reader at the run's end and
// when the decoder is done (ReportTaken). Past the run, the reader's ReadCompressedByte does
// what it always does.
struct CompressedByteSource {
  explicit CompressedByteSource(ExpandIo& e) : io(&e) { LoadRun(); }

  std::int16_t NextByte() {
    if (next != end) [[likely]]
      return *next++;
    return NextRun();
  }
  // The reader as if each byte walked had been taken by ReadCompressedByte.
  void ReportTaken() {
    io->reader.TakeEntryData(static_cast<std::size_t>(next - first));
    first = next;
  }

  ExpandIo* io;
  const std::uint8_t* first = nullptr;  // the reader's next byte when last reported
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;  // the buffer's end, or the entry's if that comes first

 private:
  // Past the run: once a buffer, out of the decoding loop (the expanders are flattened), so
  // that the loop keeps its registers.
  [[gnu::noinline]] std::int16_t NextRun() {
    if (io->stop) return -1;
    ReportTaken();
    const std::int16_t b = io->reader.ReadCompressedByte();
    if (b < 0 && io->reader.ReadFault() != platform::result::kOk) {
      io->stop = Stop::RunTimeError(io->reader.ReadFault());
    }
    LoadRun();
    return b;
  }
  void LoadRun() {
    const std::span<const std::uint8_t> run = io->reader.EntryDataAtHand();
    first = run.data();
    next = first;
    end = first + run.size();
  }
};

// The expanded bytes into the output writer, the bad escapes to the driver's handler: the
// buffer's free part walked by a pointer held here; the writer's position and count follow
// when the buffer is full and when the decoder is done (ReportPut).
// After a stop the bytes are dropped, a buffer at a time.
struct ExtractorSink {
  explicit ExtractorSink(ExpandIo& e) : io(&e) { LoadRoom(); }

  void PutByte(std::uint8_t b) {
    *next++ = b;
    if (next == end) [[unlikely]]
      WriteFull();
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
      if (next == end) WriteFull();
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
  void BadEscape() {
    if (!io->stop) io->badEscape.handle(io->badEscape.context);
  }
  // The writer as if each byte had been put into its buffer one at a time.
  void ReportPut() {
    const auto put = static_cast<std::uint16_t>(next - first);
    io->writer.outputPos = static_cast<std::uint16_t>(io->writer.outputPos + put);
    io->writer.bytesWritten += put;
    first = next;
  }

  ExpandIo* io;
  std::uint8_t* first = nullptr;  // the writer's next free byte when last reported
  std::uint8_t* next = nullptr;
  std::uint8_t* end = nullptr;  // the buffer's end

 private:
  void WriteFull() {
    ReportPut();
    if (!io->stop) {
      const platform::ResultCode code = FlushOutput(io->writer, io->dos);
      if (code != platform::result::kOk) io->stop = Stop::IoError(code);
    } else {
      io->writer.outputPos = 1;
    }
    LoadRoom();
  }
  void LoadRoom() {
    first = io->writer.outputBuffer + (io->writer.outputPos - 1);
    next = first;
    end = io->writer.outputBuffer + kIoBufferSize;
  }
};

using ExtractorIo = vyx::DecoderIo<CompressedByteSource, ExtractorSink>;

// Runs a decoder over the current entry and returns what decode returns; the bit reader's
// state goes back to io.bits, the bytes taken to the reader and those put to the writer.
template <class Decode>
auto RunDecoder(ExpandIo& io, Decode decode) {
  ExtractorIo local(io.bits, CompressedByteSource(io), ExtractorSink(io),
                    {io.header.method, static_cast<std::int32_t>(io.header.uncompressedSize)});
  const auto report = [&] {
    local.SettleBits();
    io.bits = local.bits();
    local.source().ReportTaken();
    local.sink().ReportPut();
  };
  if constexpr (std::is_void_v<decltype(decode(local))>) {
    decode(local);
    report();
  } else {
    auto result = decode(local);
    report();
    return result;
  }
}

// How an expander's run ended: the stop met while it ran, else the decoder's own (an invalid
// code, a stack overflow), else none.
Stop StopOf(const ExpandIo& io, const vyx::DecodeResult& result);

}  // namespace vyxo

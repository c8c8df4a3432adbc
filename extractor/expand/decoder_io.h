// The decoders' I/O: the one policy that every program expanding an entry shares (the
// extractor, the archive maker's test, the fuzz targets and the tests), so that they all decode
// alike. It is the bit reader over the entry's compressed bytes, the entry's method and size,
// and a sink for the expanded bytes and the bad escapes; it meets both decoders' contracts
// (decoder_contract.h) over any ByteSource and ByteSink.
//
// The decoders themselves stop when the data runs out and never put more than the entry's
// uncompressedSize bytes (unshrink_decoder.h, unreduce_decoder.h); a stop that ends decoding
// early (an invalid code, a stack overflow) is what UnshrinkData returns (decode_result.h).
//
// Also here: MemorySink and ExpandInMemory, the decoding of an entry held in memory, which is
// all that the programs other than the extractor need.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/expand/bit_reader.h"
#include "extractor/expand/decoder_contract.h"
#include "extractor/expand/decode_result.h"
#include "extractor/expand/unreduce_decoder.h"
#include "extractor/expand/unshrink_decoder.h"

namespace vyx {

struct EntryShape {
  std::uint16_t method = 0;
  std::int32_t uncompressedSize = 0;
};

// The bit reader works on a copy of its state, which the extractor stores back after the run,
// and the source and the sink are held by value (a sink may be a reference type): nothing takes
// their address, so the compiler can keep them in registers while a decoder runs.
template <ByteSource Source, class Sink>
  requires ByteSink<std::remove_reference_t<Sink>>
class DecoderIo {
 public:
  DecoderIo(const BitReader& bits, Source source, Sink sink, EntryShape entry)
      : bits_(bits), source_(source), sink_(sink), entry_(entry) {
    Window();
  }
  DecoderIo(const DecoderIo&) = delete;
  DecoderIo& operator=(const DecoderIo&) = delete;

  std::int16_t ReadBits(std::uint8_t n) {
    if constexpr (kWindowed) {
      if (n <= 15 && InWindow()) [[likely]] {
        // The bits from here_ on, four bytes of them: enough for a field of up to 15 bits that
        // starts at any of the first byte's bits.
        const std::uint32_t v = (std::uint32_t{here_[0]} | std::uint32_t{here_[1]} << 8 |
                                 std::uint32_t{here_[2]} << 16 | std::uint32_t{here_[3]} << 24) >>
                                used_;
        used_ += n;
        here_ += used_ >> 3;
        used_ &= 7u;
        return static_cast<std::int16_t>(v & ((1u << n) - 1u));
      }
      SettleBits();
      const std::int16_t field = vyx::ReadBits(bits_, source_, n);
      Window();
      return field;
    } else {
      return vyx::ReadBits(bits_, source_, n);
    }
  }
  // One bit, then a field of ifSet bits when it is 1 or of ifClear bits when it is 0 (each
  // 1..14): (field << 1) | bit, or -1 when the data ends before either is whole. The same as
  // ReadBits(1) and then ReadBits of the width it picks, in one load over a window.
  std::int32_t ReadFlagged(std::uint8_t ifSet, std::uint8_t ifClear) {
    if constexpr (kWindowed) {
      if (InWindow()) [[likely]] {
        const std::uint32_t v = (std::uint32_t{here_[0]} | std::uint32_t{here_[1]} << 8 |
                                 std::uint32_t{here_[2]} << 16 | std::uint32_t{here_[3]} << 24) >>
                                used_;
        const std::uint32_t bit = v & 1u;
        const unsigned width = bit != 0 ? ifSet : ifClear;
        used_ += 1u + width;
        here_ += used_ >> 3;
        used_ &= 7u;
        return static_cast<std::int32_t>((v & ((2u << width) - 1u)));
      }
    }
    const std::int16_t bit = ReadBits(1);
    if (bit < 0) return -1;
    const std::int16_t field = ReadBits(bit != 0 ? ifSet : ifClear);
    if (field < 0) return -1;
    return (std::int32_t{field} << 1) | bit;
  }
  // The window's read position as a value that a decoder's loop keeps in registers of its own
  // (this object's address is taken by the calls out of the loop, so its members stay in
  // memory): the loop reads through the cursor while InWindow() holds, and hands it back with
  // Resume before it reads through this object again or returns. Without a window it is never
  // in one.
  struct Cursor {
    const std::uint8_t* here;
    std::uintptr_t limit;
    unsigned used;

    bool InWindow() const { return reinterpret_cast<std::uintptr_t>(here) < limit; }
    // The next bits, at least 25 of them.
    std::uint32_t Peek() const {
      return (std::uint32_t{here[0]} | std::uint32_t{here[1]} << 8 |
              std::uint32_t{here[2]} << 16 | std::uint32_t{here[3]} << 24) >>
             used;
    }
    void Skip(unsigned n) {
      used += n;
      here += used >> 3;
      used &= 7u;
    }
  };
  Cursor TakeCursor() const { return {here_, windowLimit_, used_}; }
  void Resume(const Cursor& cursor) {
    here_ = cursor.here;
    used_ = cursor.used;
  }

  void PutByte(std::uint8_t b) { sink_.PutByte(b); }
  // PutByte for each of n bytes; a sink may take them as one block.
  void PutBytes(const std::uint8_t* bytes, std::size_t n) {
    if constexpr (requires { sink_.PutBytes(bytes, n); }) {
      sink_.PutBytes(bytes, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) sink_.PutByte(bytes[i]);
    }
  }
  // PutBytes, where the 15 bytes after the last may be read too: a sink may copy whole blocks.
  void PutBytesPadded(const std::uint8_t* bytes, std::size_t n) {
    if constexpr (requires { sink_.PutBytesPadded(bytes, n); }) {
      sink_.PutBytesPadded(bytes, n);
    } else {
      PutBytes(bytes, n);
    }
  }
  std::uint16_t Method() const { return entry_.method; }
  std::int32_t UncompressedSize() const { return entry_.uncompressedSize; }
  void BadEscape() { sink_.BadEscape(); }

  // The bit reader's state and the source's position as ReadBits byte by byte leaves them;
  // bits() is that state once this has been called after the last read.
  void SettleBits() {
    if constexpr (kWindowed) {
      if (here_ == nullptr) return;
      bits_.fetchedValue = *here_;
      bits_.bitBuffer = static_cast<std::uint8_t>(*here_ >> used_);
      bits_.bitsLeft = static_cast<std::uint8_t>(8u - used_);
      bits_.needByte = false;
      source_.next = here_ + 1;
      here_ = nullptr;
      windowLimit_ = 0;
    }
  }
  const BitReader& bits() const { return bits_; }
  const Source& source() const { return source_; }
  Source& source() { return source_; }
  Sink& sink() { return sink_; }

 private:
  // A source that shows the bytes at hand, from `next` (the one NextByte gives next) to `end`,
  // the byte it gave last standing just before `next`.
  static constexpr bool kWindowed = requires(Source s) {
    { s.next } -> std::convertible_to<const std::uint8_t*>;
    { s.end } -> std::convertible_to<const std::uint8_t*>;
  };

  // ReadBits byte by byte keeps one byte fetched ahead, the one that holds the next bit
  // (bit_reader.h). Over a window that byte is here_, its bits below used_ taken: each read is
  // then a load and a shift, and the bytes fetched are still exactly those up to here_. Null
  // while the state is in bits_: before the first fetch, at the data's end, and whenever the
  // window holds fewer than four bytes from the fetched one.
  void Window() {
    if constexpr (kWindowed) {
      if (bits_.needByte || bits_.bitsLeft == 0) return;
      const std::uint8_t* const fetched = source_.next - 1;
      if (source_.end - fetched < 4) return;
      here_ = fetched;
      used_ = 8u - bits_.bitsLeft;
      windowLimit_ = reinterpret_cast<std::uintptr_t>(source_.end) - 3;
    }
  }

  BitReader bits_;
  Source source_;
  Sink sink_;
  EntryShape entry_;
  // Four bytes from here_ are in the window: one compare, which fails too while here_ is null
  // (windowLimit_ 0 then). Addresses as numbers, as the limit need not lie within the buffer.
  bool InWindow() const { return reinterpret_cast<std::uintptr_t>(here_) < windowLimit_; }

  const std::uint8_t* here_ = nullptr;
  std::uintptr_t windowLimit_ = 0;  // the address of the source's end less 3, or 0
  unsigned used_ = 0;
};

// A stop that a decoder reported (a bad escape while it ran, or the stop it returned), and how
// many bytes it had put before.
struct DecoderStop {
  enum Kind { kBadEscape, kInvalidCode, kStackOverflow };
  Kind kind;
  std::uint64_t at;
  std::uint16_t depth;  // for a stack overflow
  bool operator==(const DecoderStop&) const = default;
};

// A sink in memory: the archive CRC and the count of the bytes put, the bytes themselves and a
// log of the stops when asked for, and the number of each kind of stop. The bad escapes come
// in while the decoder runs; its result is handed over by Ended once it has returned.
struct MemorySink {
  std::uint32_t crc = 0xFFFFFFFFu;  // the register; the CRC is its complement
  std::uint64_t written = 0;
  std::vector<std::uint8_t>* bytes = nullptr;
  std::vector<DecoderStop>* log = nullptr;
  unsigned stops[3] = {};  // by DecoderStop::Kind

  void PutByte(std::uint8_t b) {
    crc = CrcUpdate(b, crc);
    ++written;
    if (bytes != nullptr) bytes->push_back(b);
  }
  // A run of bytes at once: the CRC over the run, the bytes in one insert.
  void PutBytes(const std::uint8_t* run, std::size_t n) {
    crc = CrcUpdateRun(crc, run, n);
    written += n;
    if (bytes != nullptr) bytes->insert(bytes->end(), run, run + n);
  }
  void BadEscape() { Stop(DecoderStop::kBadEscape, 0); }
  void Ended(const DecodeResult& result) {
    if (result.kind == DecodeResult::kInvalidCode) Stop(DecoderStop::kInvalidCode, 0);
    if (result.kind == DecodeResult::kStackOverflow) {
      Stop(DecoderStop::kStackOverflow, result.depth);
    }
  }

  unsigned StopCount() const { return stops[0] + stops[1] + stops[2]; }

 private:
  void Stop(DecoderStop::Kind kind, std::uint16_t depth) {
    ++stops[kind];
    if (log != nullptr) log->push_back({kind, written, depth});
  }
};

using MemoryDecoderIo = DecoderIo<MemoryByteSource, MemorySink&>;

// Both decoders' tables (about 86 KB: allocate it, and reuse it from entry to entry).
struct ExpansionStorage {
  UnshrinkStorage unshrink;
  UnreduceStorage unreduce;
};

// Expands an entry's data held in memory into sink, as the extractor does: a stored entry is
// its data as it stands. False for a method that no decoder knows (nothing is put). Unshrink's
// result goes to sink.Ended. bytesRead, when given, receives how many compressed
// bytes the bit reader took, its look-ahead included.
template <class Sink>
bool ExpandInMemory(EntryShape entry, const std::uint8_t* data, std::size_t size,
                    ExpansionStorage& storage, Sink& sink, std::size_t* bytesRead = nullptr) {
  DecoderIo<MemoryByteSource, Sink&> io(BitReader{}, MemoryByteSource{data, size, 0}, sink, entry);
  switch (entry.method) {
    case kStored:
      io.PutBytes(data, size);
      if (bytesRead != nullptr) *bytesRead = size;
      return true;
    case kShrunk: {
      UnshrinkTables tables = storage.unshrink.Tables();
      InitUnshrinkTables(tables);
      sink.Ended(UnshrinkData(tables, io));
      break;
    }
    case kReduced1:
    case kReduced2:
    case kReduced3:
    case kReduced4: {
      UnreduceState state = storage.unreduce.State();
      UnreduceData(state, io);
      break;
    }
    default:
      return false;
  }
  if (bytesRead != nullptr) *bytesRead = io.source().pos;
  return true;
}

// For decoding without a size to keep to.
inline constexpr std::int32_t kNoSizeLimit = std::numeric_limits<std::int32_t>::max();

}  // namespace vyx

// One fuzz input run through both expanders in memory. Shared by the libFuzzer target and the
// regression test that replays the seeds without libFuzzer.
//
// Input: byte 0 picks the method (its value mod 5: 0 shrunk, 1..4 reduced with factor 1..4),
// bytes 1 and 2 give uncompressedSize (little-endian, so runs stay short), the rest is the
// entry's compressed data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "extractor/archive/crc.h"
#include "extractor/expand/bit_reader.h"
#include "extractor/expand/unreduce_decoder.h"
#include "extractor/expand/unshrink_decoder.h"

namespace vyxfuzz {

struct FuzzIo {
  vyx::BitReader bits;
  vyx::MemoryByteSource source;
  std::int32_t uncompressedSize = 0;
  std::uint16_t method = 1;
  std::uint32_t written = 0;
  std::uint32_t crc = 0xFFFFFFFFu;
  int stops = 0;

  std::int16_t ReadBits(std::uint8_t n) { return vyx::ReadBits(bits, source, n); }
  void PutByte(std::uint8_t b) {
    crc = vyx::CrcUpdate(b, crc);
    ++written;
  }
  std::uint32_t BytesWritten() const { return written; }
  std::int32_t UncompressedSize() const { return uncompressedSize; }
  std::uint16_t Method() const { return method; }
  void BadEscape() {}
  void InvalidCode() { ++stops; }
  void StackOverflow(std::uint16_t) { ++stops; }
};

struct Result {
  std::uint32_t written;
  std::uint32_t crc;
  int stops;
};

inline Result RunExpandInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return {0, 0, 0};
  FuzzIo io;
  io.method = static_cast<std::uint16_t>(1 + data[0] % 5);
  io.uncompressedSize = data[1] | (data[2] << 8);
  io.source = {data + 3, size - 3, 0};
  if (io.method == 1) {
    static auto storage = std::make_unique<vyx::UnshrinkStorage>();
    vyx::UnshrinkTables tables = storage->Tables();
    vyx::InitUnshrinkTables(tables);
    vyx::UnshrinkData(tables, io);
  } else {
    static vyx::FollowerSet sets[256];
    static std::uint8_t window[vyx::kWindowSize];
    vyx::UnreduceState state{sets, window};
    vyx::UnreduceData(state, io);
    // The loop ends once the size is reached; a copy may pass it by at most 384 bytes.
    if (io.written > static_cast<std::uint32_t>(io.uncompressedSize) + 385u) __builtin_trap();
  }
  // Each compressed byte is taken once; the reader never goes past the end.
  if (io.source.pos > io.source.size) __builtin_trap();
  return {io.written, ~io.crc, io.stops};
}

}  // namespace vyxfuzz

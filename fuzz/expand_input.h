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

#include "extractor/expand/decoder_io.h"

namespace vyxfuzz {

struct Result {
  std::uint32_t written;
  std::uint32_t crc;
  int stops;  // invalid codes and stack overflows
};

inline Result RunExpandInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return {0, 0, 0};
  const vyx::EntryShape entry{static_cast<std::uint16_t>(1 + data[0] % 5),
                              data[1] | (data[2] << 8)};
  static auto storage = std::make_unique<vyx::ExpansionStorage>();
  vyx::MemorySink sink;
  std::size_t taken = 0;
  vyx::ExpandInMemory(entry, data + 3, size - 3, *storage, sink, &taken);
  // No decoder puts more than the entry's size, and each compressed byte is taken once.
  if (sink.written > static_cast<std::uint64_t>(entry.uncompressedSize)) __builtin_trap();
  if (taken > size - 3) __builtin_trap();
  const auto stops = static_cast<int>(sink.stops[vyx::DecoderStop::kInvalidCode] +
                                      sink.stops[vyx::DecoderStop::kStackOverflow]);
  return {static_cast<std::uint32_t>(sink.written), ~sink.crc, stops};
}

}  // namespace vyxfuzz

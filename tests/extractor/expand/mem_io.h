// In-memory I/O for the decoders: bits from a byte string (packed by the tests' BitWriter),
// bytes into a string, and a log of the stops the decoders report, each with the output length
// at that moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extractor/expand/decoder_io.h"
#include "tests/support/bit_writer.h"

namespace vyxtest {

using vyxtest::BitWriter;

// One entry's data decoded in memory through the decoders' own I/O (decoder_io.h), with the
// output and every stop logged. Without a size the output is not held to one.
struct MemIo {
  using Event = vyx::DecoderStop::Kind;
  using Logged = vyx::DecoderStop;

  explicit MemIo(const std::string& data, std::int32_t size = vyx::kNoSizeLimit,
                 std::uint16_t method = 1)
      : input(data),
        sink{.bytes = &bytes, .log = &log},
        io(vyx::BitReader{},
           vyx::MemoryByteSource{reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
                                 0},
           sink, {method, size}) {}

  std::string output() const { return std::string(bytes.begin(), bytes.end()); }
  std::size_t bytesRead() const { return io.source().pos; }

  std::string input;
  std::vector<std::uint8_t> bytes;
  std::vector<Logged> log;
  vyx::MemorySink sink;
  vyx::MemoryDecoderIo io;
};

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[static_cast<std::uint8_t>(c) >> 4];
    s += digits[static_cast<std::uint8_t>(c) & 15];
  }
  return s;
}

}  // namespace vyxtest

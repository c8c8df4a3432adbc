// In-memory I/O for the decoders: bits from a byte string, bytes into a string, and a log of
// the stops the decoders report, each with the output length at that moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extractor/expand/bit_reader.h"

namespace expandtest {

// Packs fields of up to 32 bits LSB first, as the bit reader takes them.
class BitWriter {
 public:
  BitWriter& Put(std::uint32_t value, unsigned width) {
    if (width > 32) width = 32;
    for (unsigned i = 0; i < width; ++i) {
      if (used_ == 0) bytes_.push_back('\0');
      if ((value >> i) & 1u) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
    return *this;
  }
  BitWriter& Bytes(const std::string& bytes) {
    for (char c : bytes) Put(static_cast<std::uint8_t>(c), 8);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  unsigned used_ = 0;
};

struct MemIo {
  enum class Event { kBadEscape, kInvalidCode, kStackOverflow };
  struct Logged {
    Event event;
    std::size_t at;       // output bytes before it
    std::uint16_t depth;  // for a stack overflow
    bool operator==(const Logged&) const = default;
  };

  explicit MemIo(const std::string& data, std::int32_t size = 0, std::uint16_t methodValue = 1)
      : input(data), uncompressedSize(size), method(methodValue) {
    source.data = reinterpret_cast<const std::uint8_t*>(input.data());
    source.size = input.size();
  }

  std::int16_t ReadBits(std::uint8_t n) { return vyx::ReadBits(bits, source, n); }
  void PutByte(std::uint8_t b) { output.push_back(static_cast<char>(b)); }
  std::uint32_t BytesWritten() const { return static_cast<std::uint32_t>(output.size()); }
  std::int32_t UncompressedSize() const { return uncompressedSize; }
  std::uint16_t Method() const { return method; }
  void BadEscape() { log.push_back({Event::kBadEscape, output.size(), 0}); }
  void InvalidCode() { log.push_back({Event::kInvalidCode, output.size(), 0}); }
  void StackOverflow(std::uint16_t depth) {
    log.push_back({Event::kStackOverflow, output.size(), depth});
  }

  std::string input;
  vyx::BitReader bits;
  vyx::MemoryByteSource source;
  std::int32_t uncompressedSize;
  std::uint16_t method;
  std::string output;
  std::vector<Logged> log;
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

}  // namespace expandtest

// Fields of up to 32 bits packed LSB first, as the bit reader takes them, one bit at a time:
// the tests' plain form of what the encoders' output does fast; shrink codes and plain reduced
// data made with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyxtest {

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
  // The bytes so far, a partial last byte padded with zero bits.
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  unsigned used_ = 0;
};

// Codes one after another, each {width, code}.
inline std::string Codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  BitWriter w;
  for (const auto& [width, code] : codes) w.Put(code, width);
  return w.bytes();
}

// Reduced data whose 256 follower sets are all empty, then the intermediate bytes as they are.
inline std::string PlainReduced(const std::string& intermediate) {
  BitWriter w;
  for (int set = 0; set < 256; ++set) w.Put(0, 6);
  return w.Bytes(intermediate).bytes();
}

}  // namespace vyxtest

// Fields of up to 32 bits packed LSB first, as the bit reader takes them, one bit at a time:
// the tests' plain form of what the encoders' output does fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace vyxtest

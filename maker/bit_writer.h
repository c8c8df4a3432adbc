// LSB-first bit packing, the mirror of the extractor's bit reader: the first bit of a field
// goes to the lowest free bit of the current byte, and fields run on across byte boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vyxa {

class BitWriter {
 public:
  // Appends the low n bits (0..24) of value.
  void Put(std::uint32_t value, unsigned n) {
    acc_ |= (value & ((1u << n) - 1u)) << used_;
    used_ += n;
    while (used_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  std::size_t BitCount() const { return bytes_.size() * 8 + used_; }
  // The bytes so far; a partial last byte is padded with zero bits, fewer than 8 of them.
  std::vector<std::uint8_t> Finish() {
    if (used_ > 0) bytes_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    used_ = 0;
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t acc_ = 0;
  unsigned used_ = 0;
};

}  // namespace vyxa

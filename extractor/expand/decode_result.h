// How a decoder run ended, returned to its caller: the decoders never end the program
// themselves. The caller decides what a stop means (the extractor reports it and ends, the
// archive maker calls the entry bad data, the tests log it).
#pragma once

#include <cstdint>

namespace vyx {

struct DecodeResult {
  enum Kind : std::uint8_t {
    kEnded,          // the data or the entry's size ran out
    kInvalidCode,    // a shrunk data code that cannot be translated
    kStackOverflow,  // a translation needing more than the stack's 8192 slots
  };
  Kind kind = kEnded;
  std::uint16_t depth = 0;  // kStackOverflow: the slots filled when it was refused

  bool Stopped() const { return kind != kEnded; }
  bool operator==(const DecodeResult&) const = default;
};

}  // namespace vyx

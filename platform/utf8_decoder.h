// UTF-8 taken apart one byte at a time: the one decoder for host names and arguments, the
// terminal's keys and a child's output, so that a stream may arrive in pieces of any size.
#pragma once

#include <cstdint>

namespace platform {

struct Utf8Step {
  enum class Kind : std::uint8_t {
    kMore,       // a character is under way
    kCharacter,  // codePoint is complete
    kInvalid,    // no character: a byte that cannot begin one, an overlong form, a surrogate,
                 // past U+10FFFF, or a character cut short
  };
  Kind kind;
  char32_t codePoint = 0;
  // False when the byte was no part of the character before it (which it cut short): it
  // begins afresh.
  bool taken = true;
};

class Utf8Decoder {
 public:
  // Bytes of an unfinished character held, the lead included; 0 between characters.
  std::uint8_t Held() const { return held_; }

  Utf8Step Feed(std::uint8_t b) {
    if (held_ == 0) {
      if (b < 0x80) return {Utf8Step::Kind::kCharacter, b};
      const std::uint8_t length = b >= 0xC2 && b <= 0xDF   ? 2
                                  : b >= 0xE0 && b <= 0xEF ? 3
                                  : b >= 0xF0 && b <= 0xF4 ? 4
                                                           : 0;
      if (length == 0) return {Utf8Step::Kind::kInvalid};
      length_ = length;
      held_ = 1;
      codePoint_ = b & (0x7Fu >> length);
      return {Utf8Step::Kind::kMore};
    }
    if ((b & 0xC0) != 0x80) {
      held_ = 0;
      return {Utf8Step::Kind::kInvalid, 0, false};
    }
    codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
    if (++held_ < length_) return {Utf8Step::Kind::kMore};
    held_ = 0;
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint_ < kMinimum[length_] || codePoint_ > 0x10FFFF ||
        (codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF)) {
      return {Utf8Step::Kind::kInvalid};
    }
    return {Utf8Step::Kind::kCharacter, codePoint_};
  }

  void Reset() { held_ = 0; }

 private:
  std::uint8_t held_ = 0;
  std::uint8_t length_ = 0;
  char32_t codePoint_ = 0;
};

}  // namespace platform

// A length-prefixed byte string of at most 255 characters, the string of the DOS programs.
// Appending past the capacity drops what does not fit, as the original string type did.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class ShortString {
 public:
  static constexpr std::size_t kCapacity = 255;

  constexpr ShortString() = default;
  constexpr ShortString(std::string_view text) { Append(text); }  // NOLINT: implicit on purpose
  constexpr ShortString(const char* text) : ShortString(std::string_view(text)) {}

  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr std::string_view view() const { return {chars_, length_}; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT
  constexpr char operator[](std::size_t i) const { return chars_[i]; }
  constexpr char& operator[](std::size_t i) { return chars_[i]; }
  constexpr char back() const { return chars_[length_ - 1]; }
  constexpr const char* data() const { return chars_; }

  constexpr ShortString& Append(std::string_view text) {
    const std::size_t n = std::min(text.size(), kCapacity - length_);
    for (std::size_t i = 0; i < n; ++i) chars_[length_ + i] = text[i];
    length_ = static_cast<std::uint8_t>(length_ + n);
    return *this;
  }
  constexpr ShortString& Append(char c) {
    if (length_ < kCapacity) chars_[length_++] = c;
    return *this;
  }
  constexpr ShortString& operator+=(std::string_view text) { return Append(text); }
  constexpr ShortString& operator+=(char c) { return Append(c); }

  // Keeps the first n characters (no effect when n >= size()).
  constexpr void Truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<std::uint8_t>(n);
  }
  constexpr void PopBack() {
    if (length_ > 0) --length_;
  }
  constexpr void Clear() { length_ = 0; }

  friend constexpr bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend constexpr bool operator==(const ShortString& a, std::string_view b) {
    return a.view() == b;
  }

 private:
  std::uint8_t length_ = 0;
  char chars_[kCapacity] = {};
};

inline ShortString operator+(ShortString a, std::string_view b) {
  return a.Append(b);
}

// ASCII-only case folding: a..z become A..Z, every other byte stays.
constexpr char UpCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace platform

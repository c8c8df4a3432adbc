// The terminal's input taken apart, one byte at a time and with no terminal: keys (a code page
// 437 character, or a PC scan code for the keys that terminals send as escape sequences) and
// cursor reports. Pure: the terminal feeds it the bytes it reads and says when a short wait for
// the rest of a key brought nothing.
#pragma once

#include <cstdint>

#include "platform/utf8_decoder.h"

namespace platform {

struct KeyEvent {
  enum class Kind : std::uint8_t {
    kNone,          // nothing yet, or bytes of no key of ours (passed over)
    kCharacter,     // code: the key's character in code page 437
    kScanCode,      // code: the PC scan code of a key with no character
    kCursorReport,  // ESC [ row ; column R, each of 1 to 4 digits; 1-based, clamped to 1..255
  };
  Kind kind = Kind::kNone;
  std::uint8_t code = 0;
  std::uint8_t column = 0;
  std::uint8_t row = 0;
};

struct KeyStep {
  KeyEvent event;
  // False when the byte was no part of what came before it (an ESC followed at once by
  // another key, a character cut short): it is fed again for the next event.
  bool taken = true;
};

class KeyDecoder {
 public:
  // Bytes of an unfinished key are held: the next byte is worth only a short wait.
  bool InSequence() const { return state_ != State::kGround; }

  KeyStep Feed(std::uint8_t b);
  // The short wait brought nothing: what the bytes held give (ESC alone is the Escape key; a
  // lone byte of 80h or above is a Latin-1 character; a cut sequence is dropped).
  KeyEvent Expire();

 private:
  enum class State : std::uint8_t { kGround, kUtf8, kEscape, kSs3, kCsi };

  KeyEvent Ground(std::uint8_t b);
  KeyEvent Csi(std::uint8_t b);

  State state_ = State::kGround;
  Utf8Decoder utf8_;
  std::uint8_t lead_ = 0;  // the first byte of a character under way
  // A CSI sequence under way: its first parameter (for the keys), and its shape as a cursor
  // report.
  int firstParameter_ = 0;
  bool inFirst_ = true;
  bool reportShape_ = true;
  std::uint8_t field_ = 0;
  std::uint8_t digits_ = 0;
  int fields_[2] = {0, 0};
};

}  // namespace platform

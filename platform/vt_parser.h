// What a child program writes to its terminal, taken apart: characters in code page 437, and
// the few control sequences that a program of ours sends (cursor position and moves, erase
// line and display, delete line, colours, the cursor report request). Every other sequence is
// consumed whole and dropped, so that none of its bytes show as text.
//
// The parser is a state machine over one byte at a time; it keeps what a sequence or a UTF-8
// character cut by a read needs, so that the stream may arrive in pieces of any size.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cp437.h"
#include "platform/utf8_decoder.h"

namespace platform {

// One control sequence, as the sink gets it. Parameters that were not given are 0.
struct VtSequence {
  enum class Kind : std::uint8_t {
    kCursorPosition,  // CUP: row, column (1-based; 0 taken as 1)
    kCursorUp,        // CUU, CUD, CUF, CUB: count (0 taken as 1)
    kCursorDown,
    kCursorRight,
    kCursorLeft,
    kEraseLine,       // EL: 0 to the end, 1 to the start, 2 the whole row
    kEraseDisplay,    // ED: likewise for the screen
    kDeleteLines,     // DL: count
    kSelectGraphics,  // SGR: the parameters in params[0..count)
    kStatusReport,    // DSR: 6 asks for the cursor
  };
  static constexpr int kMaxParams = 16;
  Kind kind;
  std::uint8_t count = 0;  // parameters given
  std::uint16_t params[kMaxParams] = {};
};

// A sink has: void Character(std::uint8_t cp437); void Sequence(const VtSequence&).
class VtParser {
 public:
  template <class Sink>
  void Feed(std::string_view bytes, Sink& sink) {
    for (const char c : bytes) Step(static_cast<std::uint8_t>(c), sink);
  }

 private:
  enum class State : std::uint8_t {
    kGround,
    kUtf8,          // inside a multi-byte character
    kEscape,        // after ESC
    kEscapeInter,   // ESC and intermediate bytes: up to the final byte
    kCsi,           // ESC [ with parameters
    kCsiIgnore,     // a CSI we do not act on: up to its final byte
    kString,        // OSC, DCS, APC, PM, SOS: up to BEL or ESC backslash
    kStringEscape,  // ESC inside such a string
  };

  template <class Sink>
  void Step(std::uint8_t b, Sink& sink) {
    // Cancel and substitute end any sequence; ESC starts a new one, also mid-sequence.
    if ((b == 0x18 || b == 0x1A) && state_ != State::kGround && state_ != State::kUtf8) {
      state_ = State::kGround;
      return;
    }
    switch (state_) {
      case State::kGround:
        Ground(b, sink);
        return;
      case State::kUtf8: {
        const Utf8Step step = utf8_.Feed(b);
        if (step.kind == Utf8Step::Kind::kMore) return;
        state_ = State::kGround;
        EmitCodePoint(step.kind == Utf8Step::Kind::kCharacter ? step.codePoint : 0xFFFD, sink);
        // A character cut short shows as unknown, and this byte starts afresh.
        if (!step.taken) Ground(b, sink);
        return;
      }
      case State::kEscape:
        if (b == '[') {
          StartCsi();
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state_ = State::kString;
        } else if (b >= 0x20 && b <= 0x2F) {
          state_ = State::kEscapeInter;
        } else if (b >= 0x30 && b <= 0x7E) {
          state_ = State::kGround;  // a two-byte sequence of no interest
        } else if (b == 0x1B) {
          // stays
        } else if (b < 0x20) {
          sink.Character(b);  // C0 controls act inside sequences too
        } else {
          state_ = State::kGround;
        }
        return;
      case State::kEscapeInter:
        if (b >= 0x30 && b <= 0x7E)
          state_ = State::kGround;
        else if (b == 0x1B)
          state_ = State::kEscape;
        else if (b < 0x20)
          sink.Character(b);
        return;
      case State::kCsi:
        Csi(b, sink);
        return;
      case State::kCsiIgnore:
        if (b >= 0x40 && b <= 0x7E)
          state_ = State::kGround;
        else if (b == 0x1B)
          state_ = State::kEscape;
        else if (b < 0x20)
          sink.Character(b);
        return;
      case State::kString:
        if (b == 0x07)
          state_ = State::kGround;
        else if (b == 0x1B)
          state_ = State::kStringEscape;
        return;
      case State::kStringEscape:
        state_ = b == '\\' ? State::kGround : State::kString;
        return;
    }
  }

  template <class Sink>
  void Ground(std::uint8_t b, Sink& sink) {
    if (b == 0x1B) {
      state_ = State::kEscape;
    } else if (b < 0x80) {
      sink.Character(b);
    } else if (utf8_.Feed(b).kind == Utf8Step::Kind::kMore) {
      state_ = State::kUtf8;
    } else {
      sink.Character('?');  // not UTF-8
    }
  }

  template <class Sink>
  void EmitCodePoint(char32_t codePoint, Sink& sink) {
    const int byte = GlyphToCp437(codePoint);
    // The pictures of the controls that the console obeys came from a program that meant
    // the picture; handing over the control byte would make it act (a backspace in a name
    // moving the cursor). They show as unknown.
    if (byte < 0 || byte == 0x07 || byte == 0x08 || byte == 0x09 || byte == 0x0A || byte == 0x0D) {
      sink.Character('?');
    } else {
      sink.Character(static_cast<std::uint8_t>(byte));
    }
  }

  void StartCsi() {
    state_ = State::kCsi;
    sequence_.count = 0;
    for (auto& p : sequence_.params) p = 0;
    private_ = false;
    digits_ = false;
  }

  template <class Sink>
  void Csi(std::uint8_t b, Sink& sink) {
    if (b >= '0' && b <= '9') {
      if (sequence_.count < VtSequence::kMaxParams) {
        std::uint16_t& p = sequence_.params[sequence_.count];
        p = static_cast<std::uint16_t>(p > 999 ? 9999 : p * 10 + (b - '0'));
      }
      digits_ = true;
    } else if (b == ';') {
      if (sequence_.count < VtSequence::kMaxParams) ++sequence_.count;
      digits_ = false;
    } else if (b >= 0x3C && b <= 0x3F) {
      private_ = true;  // "?", ">", "=", "<": private modes, none of ours
    } else if (b == ':' || (b >= 0x20 && b <= 0x2F)) {
      state_ = State::kCsiIgnore;
    } else if (b >= 0x40 && b <= 0x7E) {
      state_ = State::kGround;
      if (digits_ && sequence_.count < VtSequence::kMaxParams) ++sequence_.count;
      if (private_) return;
      Final(b, sink);
    } else if (b == 0x1B) {
      state_ = State::kEscape;
    } else if (b < 0x20) {
      sink.Character(b);
    } else {
      state_ = State::kCsiIgnore;
    }
  }

  template <class Sink>
  void Final(std::uint8_t b, Sink& sink) {
    using Kind = VtSequence::Kind;
    switch (b) {
      case 'H':
      case 'f':
        sequence_.kind = Kind::kCursorPosition;
        break;
      case 'A':
        sequence_.kind = Kind::kCursorUp;
        break;
      case 'B':
        sequence_.kind = Kind::kCursorDown;
        break;
      case 'C':
        sequence_.kind = Kind::kCursorRight;
        break;
      case 'D':
        sequence_.kind = Kind::kCursorLeft;
        break;
      case 'K':
        sequence_.kind = Kind::kEraseLine;
        break;
      case 'J':
        sequence_.kind = Kind::kEraseDisplay;
        break;
      case 'M':
        sequence_.kind = Kind::kDeleteLines;
        break;
      case 'm':
        sequence_.kind = Kind::kSelectGraphics;
        break;
      case 'n':
        sequence_.kind = Kind::kStatusReport;
        break;
      default:
        return;
    }
    sink.Sequence(sequence_);
  }

  State state_ = State::kGround;
  Utf8Decoder utf8_;
  bool private_ = false;
  bool digits_ = false;
  VtSequence sequence_{VtSequence::Kind::kCursorPosition};
};

}  // namespace platform

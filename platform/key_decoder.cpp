#include "platform/key_decoder.h"

#include "platform/cp437.h"

namespace platform {
namespace {

// PC scan codes of the keys that terminals send as escape sequences.
constexpr std::uint8_t kScanHome = 0x47, kScanUp = 0x48, kScanPageUp = 0x49, kScanLeft = 0x4B,
                       kScanRight = 0x4D, kScanEnd = 0x4F, kScanDown = 0x50, kScanPageDown = 0x51,
                       kScanInsert = 0x52, kScanDelete = 0x53, kScanF1 = 0x3B, kScanShiftTab = 0x0F;

// The key of a sequence ending in a letter (CSI or SS3 form); 0 when it is none of ours.
std::uint8_t ScanOfFinal(std::uint8_t final, bool ss3) {
  switch (final) {
    case 'A':
      return kScanUp;
    case 'B':
      return kScanDown;
    case 'C':
      return kScanRight;
    case 'D':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'Z':
      return ss3 ? 0 : kScanShiftTab;
    // F1..F4 only in the SS3 form: CSI ... R is also the shape of a cursor report.
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return ss3 ? static_cast<std::uint8_t>(kScanF1 + (final - 'P')) : 0;
    default:
      return 0;
  }
}

// The key of a CSI n ~ sequence.
std::uint8_t ScanOfTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return kScanHome;
    case 2:
      return kScanInsert;
    case 3:
      return kScanDelete;
    case 4:
    case 8:
      return kScanEnd;
    case 5:
      return kScanPageUp;
    case 6:
      return kScanPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(kScanF1 + (n - 11));  // F1..F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(kScanF1 + 5 + (n - 17));  // F6..F10
    default:
      return 0;
  }
}

KeyEvent Character(int cp437) {
  // A character with no code page 437 form is passed over.
  if (cp437 < 0) return {};
  return {KeyEvent::Kind::kCharacter, static_cast<std::uint8_t>(cp437)};
}

KeyEvent Scan(std::uint8_t scan) {
  if (scan == 0) return {};
  return {KeyEvent::Kind::kScanCode, scan};
}

std::uint8_t Clamp(int v) {
  return static_cast<std::uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v);
}

}  // namespace

KeyEvent KeyDecoder::Ground(std::uint8_t b) {
  if (b == 0x7F) return Character(0x08);  // the Backspace key of a terminal is DEL
  if (b == 0x1B) {
    state_ = State::kEscape;
    return {};
  }
  if (b < 0x80) return Character(b);
  if (utf8_.Feed(b).kind == Utf8Step::Kind::kMore) {
    lead_ = b;
    state_ = State::kUtf8;
    return {};
  }
  // No UTF-8 at all: a terminal that sends Latin-1 sends a key of it as this one byte.
  return Character(UnicodeToCp437(b));
}

KeyStep KeyDecoder::Feed(std::uint8_t b) {
  switch (state_) {
    case State::kGround:
      return {Ground(b)};
    case State::kUtf8: {
      const std::uint8_t held = utf8_.Held();
      const Utf8Step step = utf8_.Feed(b);
      if (step.kind == Utf8Step::Kind::kMore) return {};
      state_ = State::kGround;
      if (step.kind == Utf8Step::Kind::kCharacter)
        return {Character(UnicodeToCp437(step.codePoint))};
      if (step.taken) return {};  // complete, but no character
      // Cut short by the next key's byte: a lone lead was a Latin-1 key, more is dropped.
      return {held == 1 ? Character(UnicodeToCp437(lead_)) : KeyEvent{}, false};
    }
    case State::kEscape:
      if (b == '[') {
        state_ = State::kCsi;
        firstParameter_ = 0;
        inFirst_ = true;
        reportShape_ = true;
        field_ = 0;
        digits_ = 0;
        fields_[0] = fields_[1] = 0;
        return {};
      }
      if (b == 'O') {
        state_ = State::kSs3;
        return {};
      }
      // Escape followed at once by another key: Escape now, that key next.
      state_ = State::kGround;
      return {Character(0x1B), false};
    case State::kSs3:
      state_ = State::kGround;
      return {Scan(ScanOfFinal(b, true))};
    case State::kCsi:
      return {Csi(b)};
  }
  return {};
}

KeyEvent KeyDecoder::Csi(std::uint8_t b) {
  // Parameter bytes, intermediate bytes, one final byte.
  if (b >= 0x30 && b <= 0x3F) {
    const bool digit = b >= '0' && b <= '9';
    if (digit && inFirst_ && firstParameter_ < 1000) {
      firstParameter_ = firstParameter_ * 10 + (b - '0');
    } else {
      inFirst_ = false;
    }
    if (digit && digits_ < 4) {
      fields_[field_] = fields_[field_] * 10 + (b - '0');
      ++digits_;
    } else if (b == ';' && field_ == 0 && digits_ > 0) {
      field_ = 1;
      digits_ = 0;
    } else {
      reportShape_ = false;
    }
    return {};
  }
  if (b >= 0x20 && b <= 0x2F) {
    reportShape_ = false;
    return {};
  }
  state_ = State::kGround;
  if (b < 0x40 || b > 0x7E) return {};  // not a sequence after all: dropped with this byte
  if (b == '~') return Scan(ScanOfTilde(firstParameter_));
  if (b == 'R' && reportShape_ && field_ == 1 && digits_ > 0) {
    KeyEvent report{KeyEvent::Kind::kCursorReport};
    report.row = Clamp(fields_[0]);
    report.column = Clamp(fields_[1]);
    return report;
  }
  return Scan(ScanOfFinal(b, false));
}

KeyEvent KeyDecoder::Expire() {
  const State state = state_;
  state_ = State::kGround;
  switch (state) {
    case State::kEscape:
      return Character(0x1B);  // Escape alone
    case State::kUtf8: {
      const bool lone = utf8_.Held() == 1;
      utf8_.Reset();
      return lone ? Character(UnicodeToCp437(lead_)) : KeyEvent{};
    }
    default:
      return {};  // cut off: what came is dropped
  }
}

}  // namespace platform

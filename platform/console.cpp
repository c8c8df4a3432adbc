#include "platform/console.h"

namespace platform {

Console::Console(ScreenDevice& screen, Terminal& terminal) : screen_(screen), terminal_(terminal) {}

void Console::StartUp() {
  left_ = 1;
  top_ = 1;
  right_ = screen_.Width();
  bottom_ = screen_.Height();
  // The colours under the cursor cannot be read back from a terminal.
  attribute_ = 0x07;
  std::uint8_t x = 1, y = 1;
  if (!screen_.QueryCursor(x, y)) x = y = 1;
  cursorX_ = x > right_ ? right_ : x;
  cursorY_ = y > bottom_ ? bottom_ : y;
  wrapPending_ = false;
}

void Console::TakeDeviceCursor() {
  std::uint8_t x, y;
  if (screen_.HoldsCursor() && screen_.QueryCursor(x, y)) {
    cursorX_ = x;
    cursorY_ = y;
    wrapPending_ = false;
  }
}

void Console::Finish() {
  screen_.MoveCursor(cursorX_, cursorY_);
  screen_.Flush();
}

void Console::LineFeed(bool draw) {
  if (cursorY_ < bottom_) {
    ++cursorY_;
    return;
  }
  // On (or below) the bottom row the window alone scrolls; the cursor stays on its bottom row.
  if (draw) screen_.ScrollUp(left_, top_, right_, bottom_, attribute_);
  cursorY_ = bottom_;
}

void Console::Advance(char c) {
  switch (c) {
    case '\r':
      cursorX_ = left_;
      break;
    case '\n':
      LineFeed(true);
      break;
    case '\b':
      if (cursorX_ > left_) --cursorX_;
      break;
    case '\a':
      screen_.Beep();
      break;
    default:
      screen_.PutCell(cursorX_, cursorY_, TextCell{static_cast<std::uint8_t>(c), attribute_});
      if (cursorX_ >= right_) {
        cursorX_ = left_;
        LineFeed(true);
      } else {
        ++cursorX_;
      }
      break;
  }
}

void Console::Write(std::string_view text) {
  TakeDeviceCursor();
  if (wrapPending_) {
    // The terminal would wrap before the next character; so do we.
    cursorX_ = left_;
    LineFeed(true);
    wrapPending_ = false;
  }
  for (const char c : text) Advance(c);
  Finish();
}

void Console::Write(char c) {
  Write(std::string_view(&c, 1));
}

void Console::Teletype(char c) {
  const std::uint8_t left = left_, top = top_, right = right_, bottom = bottom_;
  left_ = 1;
  top_ = 1;
  right_ = screen_.Width();
  bottom_ = screen_.Height();
  Write(c);
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
}

void Console::NoteOutput(std::string_view text) {
  // This text went to the terminal as a whole, not through the window: follow what the
  // terminal does with it, across the whole screen.
  const std::uint8_t width = screen_.Width();
  const std::uint8_t height = screen_.Height();
  auto down = [&] {
    if (cursorY_ < height) ++cursorY_;
  };
  for (const char c : text) {
    switch (c) {
      case '\r':
        cursorX_ = 1;
        wrapPending_ = false;
        break;
      case '\n':
        down();
        wrapPending_ = false;
        break;
      case '\b':
        if (cursorX_ > 1) --cursorX_;
        wrapPending_ = false;
        break;
      case '\a':
        break;
      case '\t': {
        const unsigned next = ((cursorX_ - 1u) / 8u + 1u) * 8u + 1u;
        cursorX_ = static_cast<std::uint8_t>(next > width ? width : next);
        wrapPending_ = false;
        break;
      }
      default:
        if (wrapPending_) {
          cursorX_ = 1;
          down();
          wrapPending_ = false;
        }
        if (cursorX_ >= width) {
          wrapPending_ = true;
        } else {
          ++cursorX_;
        }
        break;
    }
  }
}

void Console::AskCursor() {
  std::uint8_t x, y;
  if (screen_.QueryCursor(x, y) && (x != cursorX_ || y != cursorY_)) {
    cursorX_ = x;
    cursorY_ = y;
    wrapPending_ = false;
  }
}

std::uint8_t Console::WhereX() {
  AskCursor();
  // Outside the window the value wraps around, as the byte arithmetic of the BIOS gave it.
  return static_cast<std::uint8_t>(cursorX_ - left_ + 1);
}

std::uint8_t Console::WhereY() {
  AskCursor();
  return static_cast<std::uint8_t>(cursorY_ - top_ + 1);
}

void Console::GotoXY(std::uint8_t x, std::uint8_t y) {
  const int column = left_ + x - 1;
  const int row = top_ + y - 1;
  if (x < 1 || y < 1 || column > right_ || row > bottom_) return;
  cursorX_ = static_cast<std::uint8_t>(column);
  cursorY_ = static_cast<std::uint8_t>(row);
  wrapPending_ = false;
  Finish();
}

void Console::ClrEol() {
  TakeDeviceCursor();
  if (cursorX_ <= right_) {
    screen_.Fill(cursorX_, cursorY_, right_, cursorY_, TextCell{' ', attribute_});
  }
  Finish();
}

void Console::DelLine() {
  TakeDeviceCursor();
  if (cursorY_ >= top_ && cursorY_ <= bottom_) {
    screen_.ScrollUp(left_, cursorY_, right_, bottom_, attribute_);
  }
  Finish();
}

void Console::ClrScr() {
  screen_.Fill(left_, top_, right_, bottom_, TextCell{' ', attribute_});
  cursorX_ = left_;
  cursorY_ = top_;
  wrapPending_ = false;
  Finish();
}

void Console::Window(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
  if (left < 1 || left > right || right > screen_.Width()) return;
  if (top < 1 || top > bottom || bottom > screen_.Height()) return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursorX_ = left;
  cursorY_ = top;
  wrapPending_ = false;
  Finish();
}

void Console::TextColor(std::uint8_t colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
}

void Console::TextBackground(std::uint8_t colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

std::uint8_t Console::ReadKey() {
  screen_.Flush();
  return terminal_.ReadKey();
}

}  // namespace platform

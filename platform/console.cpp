#include "platform/console.h"

namespace platform {

Console::Console(ScreenDevice& screen, Terminal& terminal)
    : screen_(screen), terminal_(terminal), continues_(terminal.Continues()) {}

void Console::StartUp() {
  left_ = 1;
  top_ = 1;
  right_ = screen_.Width();
  bottom_ = screen_.Height();
  // The colours under the cursor cannot be read back from a terminal. The cursor is asked
  // for only when it is needed.
  attribute_ = 0x07;
}

void Console::RepaintAfterContinue() {
  const unsigned continues = terminal_.Continues();
  if (continues == continues_) return;
  continues_ = continues;
  screen_.Repaint();
}

Console::Place Console::Cursor() {
  Place at{1, 1};
  screen_.QueryCursor(at.x, at.y);
  return at;
}

bool Console::SpansScreen() const {
  return left_ == 1 && top_ == 1 && right_ == screen_.Width() && bottom_ == screen_.Height();
}

void Console::Finish(Place at) {
  screen_.MoveCursor(at.x, at.y);
  screen_.Flush();
}

void Console::LineFeed(Place& at) {
  if (at.y < bottom_) {
    ++at.y;
    return;
  }
  // On (or below) the bottom row the window alone scrolls; the cursor stays on its bottom row.
  screen_.ScrollUp(left_, top_, right_, bottom_, attribute_);
  at.y = bottom_;
}

void Console::Advance(char c, Place& at) {
  switch (c) {
    case '\r':
      at.x = left_;
      break;
    case '\n':
      LineFeed(at);
      break;
    case '\b':
      if (at.x > left_) --at.x;
      break;
    case '\a':
      screen_.Beep();
      break;
    default:
      screen_.PutCell(at.x, at.y, TextCell{static_cast<std::uint8_t>(c), attribute_});
      if (at.x >= right_) {
        at.x = left_;
        LineFeed(at);
      } else {
        ++at.x;
      }
      break;
  }
}

void Console::Write(std::string_view text) {
  RepaintAfterContinue();
  Place at = Cursor();
  if (screen_.WrapPending()) {
    // The terminal would wrap before the next character; so do we.
    at.x = left_;
    LineFeed(at);
  }
  for (const char c : text) Advance(c, at);
  Finish(at);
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

void Console::NoteOutput(std::string_view text, bool allDrawn) {
  screen_.FollowText(text, allDrawn);
}

std::uint8_t Console::WhereX() {
  RepaintAfterContinue();
  // Outside the window the value wraps around, as the byte arithmetic of the BIOS gave it.
  return static_cast<std::uint8_t>(Cursor().x - left_ + 1);
}

std::uint8_t Console::WhereY() {
  RepaintAfterContinue();
  return static_cast<std::uint8_t>(Cursor().y - top_ + 1);
}

void Console::GotoXY(std::uint8_t x, std::uint8_t y) {
  RepaintAfterContinue();
  const int column = left_ + x - 1;
  const int row = top_ + y - 1;
  if (x < 1 || y < 1 || column > right_ || row > bottom_) return;
  Finish(Place{static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)});
}

void Console::GotoColumn(std::uint8_t x) {
  RepaintAfterContinue();
  if (!SpansScreen()) {
    // The row may lie outside the window, where GotoXY does not move: it must be known.
    GotoXY(x, WhereY());
    return;
  }
  if (x < 1 || x > right_) return;
  screen_.MoveToColumn(x);
  screen_.Flush();
}

void Console::ClrEol() {
  RepaintAfterContinue();
  if (right_ == screen_.Width() && !screen_.CursorKnown()) {
    // To the screen's edge from wherever the cursor is, which need not be known for that.
    screen_.EraseRowFromCursor(attribute_);
    screen_.Flush();
    return;
  }
  const Place at = Cursor();
  if (at.x <= right_) screen_.Fill(at.x, at.y, right_, at.y, TextCell{' ', attribute_});
  Finish(at);
}

void Console::DelLine() {
  RepaintAfterContinue();
  if (SpansScreen() && !screen_.CursorKnown()) {
    screen_.DeleteRowAtCursor(attribute_);
    screen_.Flush();
    return;
  }
  const Place at = Cursor();
  if (at.y >= top_ && at.y <= bottom_) screen_.ScrollUp(left_, at.y, right_, bottom_, attribute_);
  Finish(at);
}

void Console::ClrScr() {
  RepaintAfterContinue();
  screen_.Fill(left_, top_, right_, bottom_, TextCell{' ', attribute_});
  Finish(Place{left_, top_});
}

void Console::Window(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
  RepaintAfterContinue();
  if (left < 1 || left > right || right > screen_.Width()) return;
  if (top < 1 || top > bottom || bottom > screen_.Height()) return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  Finish(Place{left, top});
}

void Console::TextColor(std::uint8_t colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
  screen_.ColoursChosen();
}

void Console::TextBackground(std::uint8_t colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
  screen_.ColoursChosen();
}

std::uint8_t Console::ReadKey() {
  RepaintAfterContinue();
  if (flushOutput_ != nullptr) flushOutput_(output_);
  screen_.Flush();
  return terminal_.ReadKey();
}

}  // namespace platform

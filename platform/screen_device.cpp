#include "platform/screen_device.h"

#include "platform/cp437.h"

namespace platform {
namespace {

// PC colour bits are blue, green, red from the low end; ANSI numbers them red, green, blue.
constexpr std::uint8_t kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, unsigned value) {
  char digits[4];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 4);
  while (n > 0) out += digits[--n];
}

// Clamps a rectangle to the screen; false when nothing of it is left.
bool ClampRect(std::uint8_t width, std::uint8_t height, std::uint8_t& left, std::uint8_t& top,
               std::uint8_t& right, std::uint8_t& bottom) {
  if (left < 1) left = 1;
  if (top < 1) top = 1;
  if (right > width) right = width;
  if (bottom > height) bottom = height;
  return left <= right && top <= bottom;
}

}  // namespace

// --- TerminalPainter

TerminalPainter::TerminalPainter(Terminal& terminal)
    : terminal_(terminal), present_(terminal.IsPresent()) {
  if (present_) out_.reserve(512);
}

void TerminalPainter::MoveTo(std::uint8_t x, std::uint8_t y) {
  if (!present_) return;
  out_ += "\x1b[";
  AppendNumber(out_, y);
  out_ += ';';
  AppendNumber(out_, x);
  out_ += 'H';
}

void TerminalPainter::SetAttribute(std::uint8_t attribute) {
  if (!present_ || attribute == attribute_) return;
  attribute_ = attribute;
  const unsigned fg = attribute & 0x0F;
  const unsigned bg = (attribute >> 4) & 0x0F;  // bit 7 gives the bright backgrounds
  out_ += "\x1b[";
  AppendNumber(out_, (fg & 8 ? 90u : 30u) + kAnsiOfPc[fg & 7]);
  out_ += ';';
  AppendNumber(out_, (bg & 8 ? 100u : 40u) + kAnsiOfPc[bg & 7]);
  out_ += 'm';
}

void TerminalPainter::Glyph(std::uint8_t character) {
  if (!present_) return;
  if (character < 0x80 && character >= 0x20 && character != 0x7F) {
    out_ += static_cast<char>(character);
  } else {
    AppendUtf8(out_, Cp437Glyph(character));
  }
}

void TerminalPainter::EraseToEndOfLine() {
  if (present_) out_ += "\x1b[K";
}

void TerminalPainter::DeleteLine() {
  if (present_) out_ += "\x1b[M";
}

void TerminalPainter::EraseDisplay() {
  if (present_) out_ += "\x1b[2J";
}

void TerminalPainter::Bell() {
  if (present_) out_ += '\a';
}

void TerminalPainter::Flush() {
  if (out_.empty()) return;
  terminal_.WriteRaw(out_);
  out_.clear();
}

// --- TerminalScreen: the terminal's own contents are unknown, so every operation is drawn
// straight away and nothing is remembered but the size and the last colours.

TerminalScreen::TerminalScreen(Terminal& terminal) : terminal_(terminal), painter_(terminal) {
  terminal_.Size(width_, height_);
}

void TerminalScreen::PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) {
  if (x < 1 || x > width_ || y < 1 || y > height_) return;
  painter_.MoveTo(x, y);
  painter_.SetAttribute(cell.attribute);
  painter_.Glyph(cell.character);
}

void TerminalScreen::MoveCursor(std::uint8_t x, std::uint8_t y) {
  if (x < 1 || x > width_ || y < 1 || y > height_) return;
  painter_.MoveTo(x, y);
}

bool TerminalScreen::QueryCursor(std::uint8_t& x, std::uint8_t& y) {
  painter_.Flush();
  return terminal_.QueryCursor(x, y);
}

void TerminalScreen::ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                              std::uint8_t bottom, std::uint8_t attribute) {
  if (!ClampRect(width_, height_, left, top, right, bottom)) return;
  if (left == 1 && right == width_ && bottom == height_) {
    // Deleting the region's top row moves everything below up and brings in a blank bottom
    // row in the current background.
    painter_.MoveTo(1, top);
    painter_.SetAttribute(attribute);
    painter_.DeleteLine();
    return;
  }
  // Any other region cannot be moved with the sequences we use, and its contents are not
  // known here: as a best effort only its bottom row is blanked, so that the new line is
  // readable; the rows above keep what they showed.
  Fill(left, bottom, right, bottom, TextCell{' ', attribute});
}

void TerminalScreen::Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                          std::uint8_t bottom, TextCell cell) {
  if (!ClampRect(width_, height_, left, top, right, bottom)) return;
  painter_.SetAttribute(cell.attribute);
  const bool blank = cell.character == ' ';
  if (blank && left == 1 && top == 1 && right == width_ && bottom == height_) {
    painter_.EraseDisplay();
    return;
  }
  for (std::uint8_t y = top; y <= bottom; ++y) {
    painter_.MoveTo(left, y);
    if (blank && right == width_) {
      painter_.EraseToEndOfLine();
    } else {
      for (unsigned x = left; x <= right; ++x) painter_.Glyph(cell.character);
    }
  }
}

void TerminalScreen::Beep() {
  painter_.Bell();
}

void TerminalScreen::Flush() {
  painter_.Flush();
}

// --- CellScreen: the buffer is the truth; the terminal shows it.

CellScreen::CellScreen(Terminal& terminal) : painter_(terminal) {}

void CellScreen::PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) {
  if (x < 1 || x > kWidth || y < 1 || y > kHeight) return;
  Cell(x, y) = cell;
  painter_.MoveTo(x, y);
  painter_.SetAttribute(cell.attribute);
  painter_.Glyph(cell.character);
  cursorMoved_ = true;
}

void CellScreen::MoveCursor(std::uint8_t x, std::uint8_t y) {
  if (x < 1 || x > kWidth || y < 1 || y > kHeight) return;
  cursorX_ = x;
  cursorY_ = y;
  painter_.MoveTo(x, y);
  cursorMoved_ = false;
}

bool CellScreen::QueryCursor(std::uint8_t& x, std::uint8_t& y) {
  x = cursorX_;
  y = cursorY_;
  return true;
}

void CellScreen::ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                          std::uint8_t bottom, std::uint8_t attribute) {
  if (!ClampRect(kWidth, kHeight, left, top, right, bottom)) return;
  for (std::uint8_t y = top; y < bottom; ++y) {
    for (std::uint8_t x = left; x <= right; ++x) {
      Cell(x, y) = Cell(x, static_cast<std::uint8_t>(y + 1));
    }
  }
  for (std::uint8_t x = left; x <= right; ++x) Cell(x, bottom) = TextCell{' ', attribute};
  DrawRows(left, top, right, bottom);
}

void CellScreen::Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                      TextCell cell) {
  if (!ClampRect(kWidth, kHeight, left, top, right, bottom)) return;
  for (std::uint8_t y = top; y <= bottom; ++y) {
    for (std::uint8_t x = left; x <= right; ++x) Cell(x, y) = cell;
  }
  painter_.SetAttribute(cell.attribute);
  for (std::uint8_t y = top; y <= bottom; ++y) {
    painter_.MoveTo(left, y);
    if (cell.character == ' ' && right == kWidth) {
      painter_.EraseToEndOfLine();
    } else {
      for (unsigned x = left; x <= right; ++x) painter_.Glyph(cell.character);
    }
  }
  cursorMoved_ = true;
}

void CellScreen::DrawRows(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                          std::uint8_t bottom) {
  for (std::uint8_t y = top; y <= bottom; ++y) {
    painter_.MoveTo(left, y);
    for (std::uint8_t x = left; x <= right; ++x) {
      const TextCell cell = Cell(x, y);
      painter_.SetAttribute(cell.attribute);
      painter_.Glyph(cell.character);
    }
  }
  cursorMoved_ = true;
}

void CellScreen::Redraw() {
  DrawRows(1, 1, kWidth, kHeight);
  Flush();
}

void CellScreen::Beep() {
  painter_.Bell();
}

void CellScreen::Flush() {
  if (cursorMoved_) {
    painter_.MoveTo(cursorX_, cursorY_);
    cursorMoved_ = false;
  }
  painter_.Flush();
}

}  // namespace platform

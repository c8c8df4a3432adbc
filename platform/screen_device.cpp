#include "platform/screen_device.h"

#include "platform/cp437.h"

namespace platform {
namespace {

// The attribute in force when the terminal's own colours are.
constexpr int kDefaults = 0x100;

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

std::uint8_t ColumnsOf(const Terminal& terminal) {
  std::uint8_t columns, rows;
  terminal.Size(columns, rows);
  return columns;
}

std::uint8_t RowsOf(const Terminal& terminal) {
  std::uint8_t columns, rows;
  terminal.Size(columns, rows);
  return rows;
}

}  // namespace

// --- TerminalPainter

TerminalPainter::TerminalPainter(Terminal& terminal, std::uint8_t width)
    : terminal_(terminal), present_(terminal.IsPresent()), width_(width) {
  if (present_) out_.reserve(512);
}

void TerminalPainter::Relative(unsigned count, char final) {
  out_ += "\x1b[";
  if (count != 1) AppendNumber(out_, count);
  out_ += final;
}

void TerminalPainter::MoveTo(std::uint8_t x, std::uint8_t y) {
  if (!present_ || (x == x_ && y == y_)) return;
  // The shortest way there: along the row or the column when the cursor is known on it.
  if (y == y_ && x_ != 0) {
    Relative(x > x_ ? unsigned(x - x_) : unsigned(x_ - x), x > x_ ? 'C' : 'D');
  } else if (x == x_ && y_ != 0) {
    Relative(y > y_ ? unsigned(y - y_) : unsigned(y_ - y), y > y_ ? 'B' : 'A');
  } else {
    out_ += "\x1b[";
    AppendNumber(out_, y);
    out_ += ';';
    AppendNumber(out_, x);
    out_ += 'H';
  }
  x_ = x;
  y_ = y;
}

void TerminalPainter::MoveToColumn(std::uint8_t x) {
  if (!present_ || x == x_) return;
  if (x_ != 0) {
    Relative(x > x_ ? unsigned(x - x_) : unsigned(x_ - x), x > x_ ? 'C' : 'D');
  } else {
    // From wherever it is: to the row's start, then on.
    out_ += "\x1b[999D";
    if (x > 1) Relative(x - 1u, 'C');
  }
  x_ = x;
}

void TerminalPainter::SetAttribute(std::uint8_t attribute) {
  if (!present_) return;
  const int form = defaults_ && attribute == 0x07 ? kDefaults : attribute;
  if (form == attribute_) return;
  attribute_ = form;
  terminal_.NoteColoursSent();
  if (form == kDefaults) {
    out_ += "\x1b[39;49m";
    return;
  }
  const unsigned fg = attribute & 0x0F;
  const unsigned bg = (attribute >> 4) & 0x0F;  // bit 7 gives the bright backgrounds
  out_ += "\x1b[";
  AppendNumber(out_, (fg & 8 ? 90u : 30u) + kPcAnsiColour[fg & 7]);
  out_ += ';';
  AppendNumber(out_, (bg & 8 ? 100u : 40u) + kPcAnsiColour[bg & 7]);
  out_ += 'm';
}

void TerminalPainter::Glyph(std::uint8_t character) {
  if (!present_) return;
  if (character < 0x80 && character >= 0x20 && character != 0x7F) {
    out_ += static_cast<char>(character);
  } else {
    AppendUtf8(out_, Cp437Glyph(character));
  }
  if (x_ == 0) return;
  if (x_ < width_) {
    ++x_;
  } else {
    // In the last column terminals differ (some wrap at once, some at the next character):
    // the next cell is reached by a full move.
    ForgetPosition();
  }
}

void TerminalPainter::EraseToEndOfLine() {
  if (present_) out_ += "\x1b[K";
}

void TerminalPainter::DeleteLine() {
  if (!present_) return;
  out_ += "\x1b[M";
  x_ = 0;  // some terminals put the cursor at the row's start
}

void TerminalPainter::EraseDisplay() {
  if (present_) out_ += "\x1b[2J";
}

void TerminalPainter::Bell() {
  if (present_) out_ += '\a';
}

void TerminalPainter::Place(std::uint8_t x, std::uint8_t y) {
  x_ = x;
  y_ = y;
}

void TerminalPainter::Flush() {
  if (out_.empty()) return;
  terminal_.WriteRaw(out_);
  out_.clear();
}

// --- TerminalScreen: the terminal's own contents are unknown, so every operation is drawn
// straight away and nothing is remembered but the size, the cursor and the colours.

TerminalScreen::TerminalScreen(Terminal& terminal)
    : terminal_(terminal),
      width_(ColumnsOf(terminal)),
      height_(RowsOf(terminal)),
      painter_(terminal, width_) {}

void TerminalScreen::PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) {
  if (x < 1 || x > width_ || y < 1 || y > height_) return;
  painter_.MoveTo(x, y);
  painter_.SetAttribute(cell.attribute);
  painter_.Glyph(cell.character);
}

void TerminalScreen::MoveCursor(std::uint8_t x, std::uint8_t y) {
  if (x < 1 || x > width_ || y < 1 || y > height_) return;
  x_ = x;
  y_ = y;
  known_ = true;
  wrapPending_ = false;
  columnCertain_ = true;
}

void TerminalScreen::MoveToColumn(std::uint8_t x) {
  if (x < 1 || x > width_) return;
  if (known_) {
    MoveCursor(x, y_);
    return;
  }
  painter_.MoveToColumn(x);
  x_ = x;
  wrapPending_ = false;
  columnCertain_ = true;
}

bool TerminalScreen::QueryCursor(std::uint8_t& x, std::uint8_t& y) {
  if (!known_ && !asked_) {
    asked_ = true;
    painter_.Flush();
    std::uint8_t column, row;
    if (terminal_.QueryCursor(column, row)) {
      if (column > width_) column = width_;
      if (row > height_) row = height_;
      // A report of the very place that following the output gave keeps its pending wrap.
      if (column != x_ || row != y_) wrapPending_ = false;
      x_ = column;
      y_ = row;
      known_ = true;
      columnCertain_ = true;
      painter_.Place(column, row);
    }
  }
  x = x_;
  y = y_;
  return known_;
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

void TerminalScreen::EraseRowFromCursor(std::uint8_t attribute) {
  if (known_) {
    Fill(x_, y_, width_, y_, TextCell{' ', attribute});
    return;
  }
  // At the terminal's cursor itself, wherever that is.
  painter_.SetAttribute(attribute);
  painter_.EraseToEndOfLine();
}

void TerminalScreen::DeleteRowAtCursor(std::uint8_t attribute) {
  if (known_) {
    ScrollUp(1, y_, width_, height_, attribute);
    return;
  }
  painter_.SetAttribute(attribute);
  painter_.DeleteLine();
  asked_ = false;  // the terminal may have moved its cursor to the row's start
  columnCertain_ = false;
}

void TerminalScreen::Beep() {
  painter_.Bell();
}

void TerminalScreen::Flush() {
  if (known_) painter_.MoveTo(x_, y_);
  painter_.Flush();
}

TerminalScreen::Follow TerminalScreen::Step(Follow at, char c, bool allDrawn) const {
  // A control byte drawn as its glyph takes a column like any character.
  switch (allDrawn ? 'x' : c) {
    case '\r':
      return {1, at.y, false};
    case '\n':
      return {at.x, static_cast<std::uint8_t>(at.y < height_ ? at.y + 1 : at.y), false};
    case '\b':
      return {static_cast<std::uint8_t>(at.x > 1 ? at.x - 1 : at.x), at.y, false};
    case '\a':
      return at;
    case '\t': {
      const unsigned next = ((at.x - 1u) / 8u + 1u) * 8u + 1u;
      return {static_cast<std::uint8_t>(next > width_ ? width_ : next), at.y, false};
    }
    default:
      if (at.wrapPending) {
        at.x = 1;
        if (at.y < height_) ++at.y;
      }
      // In the last column the terminal keeps the cursor there until the next character.
      if (at.x >= width_) return {at.x, at.y, true};
      return {static_cast<std::uint8_t>(at.x + 1), at.y, false};
  }
}

void TerminalScreen::FollowText(std::string_view text, bool allDrawn) {
  // The text went to the terminal as a whole, not through a window: follow what a terminal
  // does with it, across the whole screen. Each character is one column.
  Follow at{x_, y_, wrapPending_};
  for (const char c : text) {
    at = Step(at, c, allDrawn);
    if (!allDrawn && c == '\r') columnCertain_ = true;
  }
  x_ = at.x;
  y_ = at.y;
  wrapPending_ = at.wrapPending;
  // The place followed is where a plain terminal puts the cursor; one that is a window of
  // another program wraps and scrolls at its own edges.
  CursorMayHaveMoved();
}

std::size_t TerminalScreen::RowFilledAt(std::string_view text, bool allDrawn) const {
  Follow at{x_, y_, wrapPending_};
  bool certain = columnCertain_;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool wasPending = at.wrapPending;
    at = Step(at, text[i], allDrawn);
    if (!allDrawn && text[i] == '\r') certain = true;
    if (certain && at.wrapPending && !wasPending) return i + 1;
  }
  return std::string_view::npos;
}

void TerminalScreen::NextRowSent() {
  x_ = 1;
  if (y_ < height_) ++y_;
  wrapPending_ = false;
  painter_.ForgetPosition();
}

void TerminalScreen::CursorMayHaveMoved() {
  known_ = false;
  asked_ = false;
  painter_.ForgetPosition();
}

void TerminalScreen::Resync() {
  CursorMayHaveMoved();
  columnCertain_ = false;
  painter_.Forget();
}

// --- CellScreen: the buffer is the truth; the terminal shows it.

CellScreen::CellScreen(Terminal& terminal) : painter_(terminal, kWidth) {
  // Screen memory holds the colours of every cell, light grey on black too: drawn as such from
  // the start, a cell looks the same when the screen is drawn again after a stop, once the
  // program has chosen colours of its own.
  painter_.ColoursChosen();
}

void CellScreen::PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) {
  if (x < 1 || x > kWidth || y < 1 || y > kHeight) return;
  Cell(x, y) = cell;
  painter_.MoveTo(x, y);
  painter_.SetAttribute(cell.attribute);
  painter_.Glyph(cell.character);
}

void CellScreen::MoveCursor(std::uint8_t x, std::uint8_t y) {
  if (x < 1 || x > kWidth || y < 1 || y > kHeight) return;
  cursorX_ = x;
  cursorY_ = y;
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
}

void CellScreen::EraseRowFromCursor(std::uint8_t attribute) {
  Fill(cursorX_, cursorY_, kWidth, cursorY_, TextCell{' ', attribute});
}

void CellScreen::DeleteRowAtCursor(std::uint8_t attribute) {
  ScrollUp(1, cursorY_, kWidth, kHeight, attribute);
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
}

void CellScreen::Redraw() {
  DrawRows(1, 1, kWidth, kHeight);
  Flush();
}

void CellScreen::Repaint() {
  painter_.Forget();
  Redraw();
}

void CellScreen::Beep() {
  painter_.Bell();
}

void CellScreen::Flush() {
  painter_.MoveTo(cursorX_, cursorY_);
  painter_.Flush();
}

}  // namespace platform

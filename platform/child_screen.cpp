/*
 * Acts out a child's terminal output on the parent's screen. The parser calls back with
 * characters, which go to the handler in the vector, and with control sequences, which become
 * cursor moves, fills, scrolls, colour changes or a reply to the child. The cursor is asked from
 * the device for each sequence, so moves made by the character handler are taken into account. The
 * colour persists in attribute_ from one sequence to the next.
 */
#include "platform/child_screen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform {

// Relies on fd being non-blocking, as PumpChild makes it: a full buffer then fails the write and
// the remaining bytes are dropped. On a blocking descriptor this loop could wait.
void WriteWhatFits(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

void ChildScreen::Character(std::uint8_t c) {
  // Read anew for every character: the vector is whatever is in force at that moment.
  const InterruptVector v = vector_;
  if (v.handler != nullptr) v.handler(v.context, c);
}

void ChildScreen::Sequence(const VtSequence& s) {
  const int width = screen_.Width();
  const int height = screen_.Height();
  std::uint8_t cx = 1, cy = 1;
  if (!screen_.QueryCursor(cx, cy)) cx = cy = 1;
  const int x = cx, y = cy;
  // A parameter left out and one given as 0 both yield the default, so a cursor-up with 0 moves
  // one row.
  auto param = [&](int i, int absent) {
    return i < s.count && s.params[i] != 0 ? static_cast<int>(s.params[i]) : absent;
  };
  // Clamps as int before narrowing to a byte: three left from column 2 gives -1, which becomes
  // column 1 instead of wrapping to 255.
  auto move = [&](int toX, int toY) {
    screen_.MoveCursor(static_cast<std::uint8_t>(std::clamp(toX, 1, width)),
                       static_cast<std::uint8_t>(std::clamp(toY, 1, height)));
  };
  auto fill = [&](int left, int top, int right, int bottom) {
    // Callers may pass empty areas: erasing below the cursor on the last row starts at height + 1,
    // and erasing above it on row 1 ends at 0.
    if (left > right || top > bottom) return;
    screen_.Fill(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(top),
                 static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(bottom),
                 TextCell{' ', attribute_});
  };
  using Kind = VtSequence::Kind;
  switch (s.kind) {
    case Kind::kCursorPosition:
      // The row comes first in the sequence: 5;10 means column 10, row 5.
      move(param(1, 1), param(0, 1));
      break;
    case Kind::kCursorUp:
      move(x, y - param(0, 1));
      break;
    case Kind::kCursorDown:
      move(x, y + param(0, 1));
      break;
    case Kind::kCursorRight:
      move(x + param(0, 1), y);
      break;
    case Kind::kCursorLeft:
      move(x - param(0, 1), y);
      break;
    case Kind::kEraseLine:
      switch (param(0, 0)) {
        case 0:
          fill(x, y, width, y);
          break;
        case 1:
          fill(1, y, x, y);
          break;
        case 2:
          fill(1, y, width, y);
          break;
      }
      break;
    case Kind::kEraseDisplay:
      switch (param(0, 0)) {
        case 0:
          fill(x, y, width, y);
          fill(1, y + 1, width, height);
          break;
        case 1:
          fill(1, 1, width, y - 1);
          fill(1, y, x, y);
          break;
        case 2:
        case 3:
          fill(1, 1, width, height);
          break;
      }
      break;
    case Kind::kDeleteLines:
      // The count is cut to the rows from the cursor down: on row 20 of 25, a request for 100
      // scrolls 6 times.
      for (int n = std::min(param(0, 1), height - y + 1); n > 0; --n) {
        screen_.ScrollUp(1, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(width),
                         static_cast<std::uint8_t>(height), attribute_);
      }
      break;
    case Kind::kSelectGraphics:
      SelectGraphics(s);
      break;
    case Kind::kStatusReport:
      if (param(0, 0) == 6) {
        char report[24];
        const int n = std::snprintf(report, sizeof report, "\x1b[%d;%dR", y, x);
        if (n > 0) WriteWhatFits(replies_, report, static_cast<std::size_t>(n));
      }
      break;
  }
  screen_.Flush();
}

void ChildScreen::SelectGraphics(const VtSequence& s) {
  // With no parameter the loop still reads params[0], which must then be 0 to act as the reset.
  const int count = s.count == 0 ? 1 : s.count;  // no parameter is a reset
  for (int i = 0; i < count; ++i) {
    const int p = s.params[i];
    unsigned fg = attribute_ & 0x0F;
    unsigned bg = (attribute_ >> 4) & 0x0F;
    if (p == 0) {
      fg = 7;
      bg = 0;
    } else if (p == 1) {
      fg |= 8;
    } else if (p == 22) {
      fg &= 7;
    } else if (p >= 30 && p <= 37) {
      // Keeping bit 8 makes 1;31 and 31;1 give the same bright colour.
      fg = (fg & 8) | kPcAnsiColour[p - 30];
    } else if (p == 39) {
      fg = 7;
    } else if (p >= 40 && p <= 47) {
      bg = kPcAnsiColour[p - 40];
    } else if (p == 49) {
      bg = 0;
    } else if (p >= 90 && p <= 97) {
      fg = 8 | kPcAnsiColour[p - 90];
    } else if (p >= 100 && p <= 107) {
      bg = 8 | kPcAnsiColour[p - 100];
    } else if (p == 38 || p == 48) {
      // Extended colours: none of ours; their operands are skipped.
      if (i + 1 < count) i += s.params[i + 1] == 5 ? 2 : s.params[i + 1] == 2 ? 4 : 1;
      // The loop's own step passes the last operand: in 38;5;196;1, i goes from 0 to 2, then 3,
      // where 1 brightens. A sequence cut short takes i beyond count and ends the loop.
      continue;
    }
    attribute_ = static_cast<std::uint8_t>((bg << 4) | fg);
  }
}

}  // namespace platform

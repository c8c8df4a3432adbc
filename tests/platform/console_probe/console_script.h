// A fixed run of console operations on a cell screen, done by the probe on a real pty and by
// the tests in memory, so that the drawn terminal can be compared cell by cell with the buffer.
#pragma once

#include "platform/console.h"
#include "platform/screen_device.h"

namespace console_probe {

inline void RunCellScript(platform::CellScreen& screen, platform::Console& console) {
  console.StartUp();
  console.TextBackground(1);
  console.TextColor(15);
  console.ClrScr();
  // A picture around the window, written into screen memory directly.
  for (std::uint8_t x = 1; x <= 80; ++x) {
    screen.Cell(x, 20) = platform::TextCell{0xC4, 0x1E};
    screen.Cell(x, 23) = platform::TextCell{0xB1, 0x4C};
  }
  screen.Cell(1, 1) = platform::TextCell{0x07, 0x8A};  // a picture byte, bright background
  screen.Redraw();
  console.Window(9, 21, 60, 22);
  console.TextColor(15);
  console.TextBackground(0);
  console.ClrScr();
  console.Write("A line that is longer than the fifty-two columns of this window wraps.\r\n");
  console.Write("Second\r\nThird\bX\a");
  console.TextColor(2);
  console.Write("\rgreen");
  console.GotoXY(3, 1);
  console.ClrEol();
  console.Window(1, 5, 80, 8);
  console.TextBackground(4);
  console.Write("row five\r\nrow six\r\nrow seven");
  console.GotoXY(1, 2);
  console.DelLine();
  console.GotoXY(20, 4);
}

}  // namespace console_probe

// The PC text console: a window, current colours, text output through the window, cursor
// queries and moves, row operations and key reads. Coordinates are 1-based and relative to the
// window, as the video BIOS routines of the original saw them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/screen_device.h"
#include "platform/terminal.h"

namespace platform {

class Console {
 public:
  Console(ScreenDevice& screen, Terminal& terminal);

  // Window: the whole screen; colours light grey on black; cursor from the device.
  void StartUp();

  // Window output: wrap at the right edge, CR, LF (scrolling the window alone), BS, bell.
  void Write(std::string_view text);
  void Write(char c);

  std::uint8_t WhereX();  // window-relative
  std::uint8_t WhereY();
  void GotoXY(std::uint8_t x, std::uint8_t y);  // outside the window (0 included): no move
  void ClrEol();
  void DelLine();
  void ClrScr();
  // Screen coordinates, inclusive; refused unless 1 <= left <= right <= width and likewise rows.
  void Window(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
  void TextColor(std::uint8_t colour);       // 0..15
  void TextBackground(std::uint8_t colour);  // 0..7
  std::uint8_t TextAttr() const { return attribute_; }

  std::uint8_t ReadKey();

  // Text that reached the screen another way (standard output on the same terminal, code page
  // 437 as written): the console follows it so that its own cursor tracking stays right when
  // no report comes.
  void NoteOutput(std::string_view text);

  // The teletype output of the video BIOS: one character at the cursor across the whole
  // screen, whatever the window; it scrolls the whole screen on the bottom row.
  void Teletype(char c);

  ScreenDevice& Screen() { return screen_; }
  Terminal& Keyboard() { return terminal_; }

 private:
  void Advance(char c);      // tracking and drawing of one character
  void LineFeed(bool draw);  // one row down, or the window scrolls on its bottom row
  void TakeDeviceCursor();   // from a device that holds the cursor itself
  void AskCursor();          // the real cursor, where the device can tell it
  void Finish();             // the device cursor to ours, and everything handed over

  ScreenDevice& screen_;
  Terminal& terminal_;
  std::uint8_t left_ = 1, top_ = 1, right_ = 80, bottom_ = 25;
  std::uint8_t attribute_ = 0x07;
  std::uint8_t cursorX_ = 1, cursorY_ = 1;  // absolute, tracked
  // A terminal that has written into its last column leaves the cursor there until the next
  // character; tracking of its output does the same.
  bool wrapPending_ = false;
};

}  // namespace platform

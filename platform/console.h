// The PC text console: a window, current colours, text output through the window, cursor
// queries and moves, row operations and key reads. Coordinates are 1-based and relative to the
// window, as the video BIOS routines of the original saw them. The cursor is the screen
// device's; the console keeps none of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/screen_device.h"
#include "platform/terminal.h"

namespace platform {

class Console {
 public:
  Console(ScreenDevice& screen, Terminal& terminal);

  // Window: the whole screen; colours light grey on black, shown on a terminal screen in the
  // terminal's own colours until the program chooses some.
  void StartUp();

  // Window output: wrap at the right edge, CR, LF (scrolling the window alone), BS, bell.
  void Write(std::string_view text);
  void Write(char c);

  std::uint8_t WhereX();  // window-relative
  std::uint8_t WhereY();
  void GotoXY(std::uint8_t x, std::uint8_t y);  // outside the window (0 included): no move
  // GotoXY(x, WhereY()): to column x of the cursor's row, without asking the terminal where
  // that row is when the window spans the screen.
  void GotoColumn(std::uint8_t x);
  void ClrEol();
  void DelLine();
  void ClrScr();
  // Screen coordinates, inclusive; refused unless 1 <= left <= right <= width and likewise rows.
  void Window(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
  void TextColor(std::uint8_t colour);       // 0..15
  void TextBackground(std::uint8_t colour);  // 0..7
  std::uint8_t TextAttr() const { return attribute_; }

  // One key; standard output is handed over first, so that the question is seen.
  std::uint8_t ReadKey();
  // Standard output, set and cleared by standard output itself: the console only hands it
  // over (flush(output)), so that it needs to know nothing more of it.
  void SetStandardOutput(void (*flush)(void* output), void* output) {
    flushOutput_ = flush;
    output_ = output;
  }

  // Text that reached the screen another way (standard output on the same terminal, code page
  // 437 as written): the cursor is followed through it, and is in doubt after it.
  // allDrawn: every byte went as its glyph, control bytes included.
  void NoteOutput(std::string_view text, bool allDrawn = false);
  // For text about to be sent so: where it fills a row's last column, after which the sender
  // sends kNextRowNow and calls NextRowSent (see ScreenDevice::RowFilledAt).
  std::size_t RowFilledAt(std::string_view text, bool allDrawn) const {
    return screen_.RowFilledAt(text, allDrawn);
  }
  void NextRowSent() { screen_.NextRowSent(); }

  // The teletype output of the video BIOS: one character at the cursor across the whole
  // screen, whatever the window; it scrolls the whole screen on the bottom row.
  void Teletype(char c);

  ScreenDevice& Screen() { return screen_; }
  Terminal& Keyboard() { return terminal_; }

  // After a stop and a continue the shell has drawn on the terminal: the device forgets what
  // it knew of it, and shows again what it holds. Every console operation does it first;
  // whoever waits without one (for a child's output) does it on waking.
  void RepaintAfterContinue();

 private:
  struct Place {
    std::uint8_t x, y;  // absolute
  };
  Place Cursor();  // from the device
  bool SpansScreen() const;
  void Advance(char c, Place& at);  // drawing of one character
  void LineFeed(Place& at);         // one row down, or the window scrolls on its bottom row
  void Finish(Place at);            // the device cursor there, and everything handed over

  ScreenDevice& screen_;
  Terminal& terminal_;
  void (*flushOutput_)(void*) = nullptr;
  void* output_ = nullptr;
  std::uint8_t left_ = 1, top_ = 1, right_ = 80, bottom_ = 25;
  std::uint8_t attribute_ = 0x07;
  unsigned continues_ = 0;
};

}  // namespace platform

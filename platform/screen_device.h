// What the console draws on. Coordinates are absolute screen cells, 1-based.
//
// The device owns the cursor. TerminalScreen draws straight on the terminal, whose contents
// are unknown: it follows the cursor itself and asks the terminal only when something it did
// not draw may have moved it. CellScreen keeps an 80 x 25 buffer of character and attribute
// per cell (the colour text screen memory of a program that owns the whole screen), with its
// cursor, and draws every change on the terminal, each cell in its own colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace platform {

// PC colour bits are blue, green, red from the low end; ANSI numbers them red, green, blue. The
// map from one to the other is its own inverse: PC colour c is ANSI colour kPcAnsiColour[c],
// and ANSI colour a is PC colour kPcAnsiColour[a].
inline constexpr std::uint8_t kPcAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct TextCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(TextCell, TextCell) = default;
};

// What the screen devices draw with on the terminal (standard output writes its own text there
// too; the device follows it). It knows where the terminal's cursor is and which colours are
// in force there, or that it does not know, and sends a move or colours only when the next
// cell needs others. Moves are CSI sequences only, never CR, LF or BS: a terminal that is a
// window of another program (the installer's) takes those as text. Nothing is sent when there
// is no terminal; the bytes of an operation are handed over at Flush.
class TerminalPainter {
 public:
  TerminalPainter(Terminal& terminal, std::uint8_t width);
  void MoveTo(std::uint8_t x, std::uint8_t y);
  // To column x of the cursor's row, also when neither is known.
  void MoveToColumn(std::uint8_t x);
  void SetAttribute(std::uint8_t attribute);
  // Until the program chooses colours, light grey on black (07h) is drawn in the terminal's
  // own colours, so that a light terminal shows no black bars.
  void ColoursChosen() { defaults_ = false; }
  void Glyph(std::uint8_t character);  // the code page 437 picture, control codes too
  void EraseToEndOfLine();             // EL, in the current background
  void DeleteLine();                   // DL at the cursor row
  void EraseDisplay();                 // ED 2, in the current background
  void Bell();
  void Flush();
  // The terminal's cursor was reported to be at x, y.
  void Place(std::uint8_t x, std::uint8_t y);
  // Text reached the terminal some other way: its cursor is unknown now.
  void ForgetPosition() { x_ = y_ = 0; }
  // Something else drew on the terminal: its cursor and colours are unknown.
  void Forget() {
    ForgetPosition();
    attribute_ = -1;
  }

 private:
  void Relative(unsigned count, char final);  // CUU, CUD, CUF, CUB by count

  Terminal& terminal_;
  bool present_;
  std::uint8_t width_;
  int x_ = 0, y_ = 0;   // the terminal's cursor; 0: not known
  int attribute_ = -1;  // in force there; -1: not known, kDefaults: the terminal's own
  bool defaults_ = true;
  std::string out_;
};

class ScreenDevice {
 public:
  virtual ~ScreenDevice() = default;
  virtual std::uint8_t Width() const = 0;
  virtual std::uint8_t Height() const = 0;
  virtual void PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) = 0;
  virtual void MoveCursor(std::uint8_t x, std::uint8_t y) = 0;
  // To column x of the cursor's row, without the row having to be known.
  virtual void MoveToColumn(std::uint8_t x) = 0;
  // The cursor. A device that follows a terminal asks it when something it did not draw may
  // have moved the cursor since (once: an unanswered question is not asked again until the
  // next such change). False when the place is only a guess.
  virtual bool QueryCursor(std::uint8_t& x, std::uint8_t& y) = 0;
  // Whether the cursor's place is known without asking.
  virtual bool CursorKnown() const { return true; }
  // The terminal has written into the last column and moves on only with the next character.
  virtual bool WrapPending() const { return false; }
  // The rows top..bottom of columns left..right move up one; the bottom row becomes blank.
  virtual void ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                        std::uint8_t bottom, std::uint8_t attribute) = 0;
  virtual void Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                    TextCell cell) = 0;
  // Across the whole width: blank from the cursor to the end of its row, and the cursor's row
  // deleted (the rows below move up, the bottom row blank), wherever the cursor is.
  virtual void EraseRowFromCursor(std::uint8_t attribute) = 0;
  virtual void DeleteRowAtCursor(std::uint8_t attribute) = 0;
  virtual void Beep() = 0;
  virtual void Flush() = 0;
  // The program chose colours of its own (see TerminalPainter::ColoursChosen).
  virtual void ColoursChosen() = 0;
  // Text that reached the same terminal another way (standard output), code page 437 as it
  // was written; allDrawn: every byte went as its glyph, control bytes included.
  virtual void FollowText(std::string_view text, bool allDrawn) = 0;
  // Where such text, sent from here, fills the last column of a row: the length of its part
  // up to that character, or npos. The PC's cursor went on to the next row at once there, a
  // terminal waits for the next character; the one that sends the text sends kNextRowNow
  // there and tells the device (NextRowSent). Only where the cursor's column is certain.
  virtual std::size_t RowFilledAt(std::string_view, bool) const { return std::string_view::npos; }
  virtual void NextRowSent() {}
  // True when the device itself holds the cursor (screen memory), so that reading it costs
  // nothing and something else (a child's control sequences) may move it there.
  virtual bool HoldsCursor() const { return false; }
  // Another program has drawn on the same terminal (a child run on it): what the device
  // remembers of the terminal's state no longer holds.
  virtual void Resync() = 0;
  // The program goes on after a stop, and the shell has drawn meanwhile: as Resync, and a
  // device that knows what the screen shows shows it again.
  virtual void Repaint() { Resync(); }
};

// To the start of the next row, scrolling on the bottom one (NEL): what the PC's cursor did at
// once after a character in the last column. Not a CSI sequence and not CR LF, so that a
// terminal that is a window of another program (the installer's, which wraps as the PC did
// already) drops it.
inline constexpr std::string_view kNextRowNow = "\033E";

class TerminalScreen final : public ScreenDevice {
 public:
  explicit TerminalScreen(Terminal& terminal);
  std::uint8_t Width() const override { return width_; }
  std::uint8_t Height() const override { return height_; }
  void PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) override;
  void MoveCursor(std::uint8_t x, std::uint8_t y) override;
  void MoveToColumn(std::uint8_t x) override;
  bool QueryCursor(std::uint8_t& x, std::uint8_t& y) override;
  bool CursorKnown() const override { return known_; }
  bool WrapPending() const override { return wrapPending_; }
  void ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                std::uint8_t attribute) override;
  void Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
            TextCell cell) override;
  void EraseRowFromCursor(std::uint8_t attribute) override;
  void DeleteRowAtCursor(std::uint8_t attribute) override;
  void Beep() override;
  void Flush() override;
  void ColoursChosen() override { painter_.ColoursChosen(); }
  void FollowText(std::string_view text, bool allDrawn) override;
  std::size_t RowFilledAt(std::string_view text, bool allDrawn) const override;
  void NextRowSent() override;
  void Resync() override;

 private:
  // One character of text that reached the terminal another way, at x of a row of width:
  // where a terminal puts its cursor after it. y goes down at most to height.
  struct Follow {
    std::uint8_t x, y;
    bool wrapPending;
  };
  Follow Step(Follow at, char c, bool allDrawn) const;
  // Text the device did not draw has reached the terminal: the cursor is asked for again
  // before it is next needed.
  void CursorMayHaveMoved();

  Terminal& terminal_;
  std::uint8_t width_ = 80;
  std::uint8_t height_ = 25;
  TerminalPainter painter_;
  // The cursor as followed; a guess unless known_. While it is not known, the terminal's
  // cursor is where the device has it only by what the terminal did: nothing is drawn at a
  // guessed place, only moves relative to the real one are made.
  std::uint8_t x_ = 1, y_ = 1;
  bool known_ = false;
  bool asked_ = false;  // the terminal was asked since the cursor came into doubt
  // The terminal has written into its last column and keeps the cursor there until the next
  // character; following its output does the same.
  bool wrapPending_ = false;
  // x_ is the terminal's column itself (the row may be a guess): it was set, reported or
  // reached by a carriage return, and followed since.
  bool columnCertain_ = false;
};

class CellScreen final : public ScreenDevice {
 public:
  static constexpr std::uint8_t kWidth = 80;
  static constexpr std::uint8_t kHeight = 25;

  explicit CellScreen(Terminal& terminal);
  std::uint8_t Width() const override { return kWidth; }
  std::uint8_t Height() const override { return kHeight; }
  void PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) override;
  void MoveCursor(std::uint8_t x, std::uint8_t y) override;
  void MoveToColumn(std::uint8_t x) override { MoveCursor(x, cursorY_); }
  bool QueryCursor(std::uint8_t& x, std::uint8_t& y) override;
  void ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                std::uint8_t attribute) override;
  void Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
            TextCell cell) override;
  void EraseRowFromCursor(std::uint8_t attribute) override;
  void DeleteRowAtCursor(std::uint8_t attribute) override;
  void Beep() override;
  void Flush() override;
  void ColoursChosen() override { painter_.ColoursChosen(); }
  // Not part of the screen memory; only the terminal's cursor has moved.
  void FollowText(std::string_view, bool) override { painter_.ForgetPosition(); }
  bool HoldsCursor() const override { return true; }
  void Resync() override { painter_.Forget(); }
  void Repaint() override;

  // The screen memory itself, row-major (direct writes must be followed by Redraw).
  TextCell& Cell(std::uint8_t x, std::uint8_t y) { return cells_[(y - 1) * kWidth + (x - 1)]; }
  const TextCell& Cell(std::uint8_t x, std::uint8_t y) const {
    return cells_[(y - 1) * kWidth + (x - 1)];
  }
  void Redraw();

 private:
  void DrawRows(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);

  TerminalPainter painter_;
  std::array<TextCell, kWidth * kHeight> cells_{};
  std::uint8_t cursorX_ = 1;
  std::uint8_t cursorY_ = 1;
};

}  // namespace platform

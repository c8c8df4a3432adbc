// What the console draws on. Coordinates are absolute screen cells, 1-based.
//
// TerminalScreen draws straight on the terminal, whose contents are unknown; CellScreen keeps
// an 80 x 25 buffer of character and attribute per cell (the colour text screen memory of a
// program that owns the whole screen) and draws every change on the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/terminal.h"

namespace platform {

struct TextCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(TextCell, TextCell) = default;
};

// Draws on the terminal with the small VT100 subset: collects the bytes of an operation and
// hands them over at Flush. Emits nothing when there is no terminal.
class TerminalPainter {
 public:
  explicit TerminalPainter(Terminal& terminal);
  void MoveTo(std::uint8_t x, std::uint8_t y);  // CUP
  void SetAttribute(std::uint8_t attribute);    // SGR, only when it differs from the last one
  void Glyph(std::uint8_t character);           // the code page 437 picture, control codes too
  void EraseToEndOfLine();                      // EL, in the current background
  void DeleteLine();                            // DL at the cursor row
  void EraseDisplay();                          // ED 2, in the current background
  void Bell();
  void Flush();
  // Something else has drawn on the terminal: the colours in force there are unknown.
  void Forget() { attribute_ = -1; }

 private:
  Terminal& terminal_;
  bool present_;
  int attribute_ = -1;  // unknown
  std::string out_;
};

class ScreenDevice {
 public:
  virtual ~ScreenDevice() = default;
  virtual std::uint8_t Width() const = 0;
  virtual std::uint8_t Height() const = 0;
  virtual void PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) = 0;
  virtual void MoveCursor(std::uint8_t x, std::uint8_t y) = 0;
  // The real cursor; false when it cannot be known.
  virtual bool QueryCursor(std::uint8_t& x, std::uint8_t& y) = 0;
  // The rows top..bottom of columns left..right move up one; the bottom row becomes blank.
  virtual void ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                        std::uint8_t bottom, std::uint8_t attribute) = 0;
  virtual void Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                    TextCell cell) = 0;
  virtual void Beep() = 0;
  virtual void Flush() = 0;
  // True when the device itself holds the cursor (screen memory), so that reading it costs
  // nothing and the console takes it from there before every operation: something else (a
  // child's control sequences) may have moved it.
  virtual bool HoldsCursor() const { return false; }
  // Another program has drawn on the same terminal (a child run on it): what the device
  // remembers of the terminal's state no longer holds.
  virtual void Resync() = 0;
};

class TerminalScreen final : public ScreenDevice {
 public:
  explicit TerminalScreen(Terminal& terminal);
  std::uint8_t Width() const override { return width_; }
  std::uint8_t Height() const override { return height_; }
  void PutCell(std::uint8_t x, std::uint8_t y, TextCell cell) override;
  void MoveCursor(std::uint8_t x, std::uint8_t y) override;
  bool QueryCursor(std::uint8_t& x, std::uint8_t& y) override;
  void ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                std::uint8_t attribute) override;
  void Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
            TextCell cell) override;
  void Beep() override;
  void Flush() override;
  void Resync() override { painter_.Forget(); }

 private:
  Terminal& terminal_;
  TerminalPainter painter_;
  std::uint8_t width_ = 80;
  std::uint8_t height_ = 25;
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
  bool QueryCursor(std::uint8_t& x, std::uint8_t& y) override;
  void ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                std::uint8_t attribute) override;
  void Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
            TextCell cell) override;
  void Beep() override;
  void Flush() override;
  bool HoldsCursor() const override { return true; }
  void Resync() override {
    painter_.Forget();
    cursorMoved_ = true;
  }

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
  bool cursorMoved_ = false;  // the terminal cursor is elsewhere after drawing
};

}  // namespace platform

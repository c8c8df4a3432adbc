// One fuzz input through the installer's picture decoder or its colour-coded text output.
// Shared by the libFuzzer target and the test that replays its corpus.
//
// Input: byte 0 bit 0 picks the routine.
// - Picture: bytes 1 and 2 give the number of cells of screen memory handed to the decoder
//   (little-endian, at most 80 x 25 x 2); the rest is the encoded picture.
// - Text: bytes 1 to 4 give the window (left, top, right, bottom), bytes 5 and 6 the cursor in
//   it, each taken modulo what fits; the rest is the text with its "|" codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/finding.h"
#include "installer/screen_painting.h"
#include "platform/console.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

namespace vyxfuzz {

namespace painting_checks {

// A cell neither routine writes by itself: blink and every colour bit set.
constexpr platform::TextCell kMarker{0xB1, 0xFF};

// The decoder writes only inside what it is handed (an allocation of exactly that size, so
// the address checker sees any step past it), and dropping the cells past the end changes
// none of the cells before it.
inline Finding CheckPicture(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return nullptr;
  constexpr std::size_t kScreenCells = 80 * 25;
  const std::size_t cells = (data[1] | (data[2] << 8)) % (2 * kScreenCells + 1);
  const std::uint8_t* source = data + 3;
  const auto length = static_cast<std::uint16_t>(size - 3 > 0xFFFF ? 0xFFFF : size - 3);
  std::vector<platform::TextCell> small(cells, kMarker);
  std::vector<platform::TextCell> large(2 * kScreenCells, kMarker);
  installer::DecodePicture(source, small, length);
  installer::DecodePicture(source, large, length);
  for (std::size_t i = 0; i < cells; ++i) {
    if (small[i] != large[i]) return "DecodePicture: a shorter screen memory changes a cell";
  }
  return nullptr;
}

constexpr int ColourOfCode(char code) {
  constexpr std::string_view kCodes = "^123456789!@#$%";  // colours 0 to 15 without 10 ("0")
  if (code == '0') return 10;
  const std::size_t at = kCodes.find(code);
  if (at == std::string_view::npos) return -1;
  return static_cast<int>(at < 10 ? at : at + 1);
}

// Text output stays in its window, leaves the cursor there, and ends in the colour of the
// last code. When the text has no control characters and fits in the window from the cursor
// without scrolling, each shown character is where and in the colour that the codes before
// it say.
inline Finding CheckText(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return nullptr;
  const auto left = static_cast<std::uint8_t>(1 + data[1] % 80);
  const auto top = static_cast<std::uint8_t>(1 + data[2] % 25);
  const auto right = static_cast<std::uint8_t>(left + data[3] % (81 - left));
  const auto bottom = static_cast<std::uint8_t>(top + data[4] % (26 - top));
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  const auto startX = static_cast<std::uint8_t>(1 + data[5] % width);
  const auto startY = static_cast<std::uint8_t>(1 + data[6] % height);
  const std::string_view text(reinterpret_cast<const char*>(data + 7), size - 7);

  platform::Terminal terminal{platform::NoTerminal{}};
  platform::CellScreen screen(terminal);
  platform::Console console(screen, terminal);
  console.StartUp();
  for (std::uint8_t y = 1; y <= 25; ++y) {
    for (std::uint8_t x = 1; x <= 80; ++x) screen.Cell(x, y) = kMarker;
  }
  console.Window(left, top, right, bottom);
  console.GotoXY(startX, startY);
  installer::WriteColored(console, text);

  for (std::uint8_t y = 1; y <= 25; ++y) {
    for (std::uint8_t x = 1; x <= 80; ++x) {
      const bool inside = x >= left && x <= right && y >= top && y <= bottom;
      if (!inside && screen.Cell(x, y) != kMarker) return "WriteColored: a cell outside written";
    }
  }
  const int cursorX = console.WhereX();
  const int cursorY = console.WhereY();
  if (cursorX < 1 || cursorX > width || cursorY < 1 || cursorY > height) {
    return "WriteColored: the cursor left the window";
  }

  // The characters shown, each with its attribute, by the rule of the codes.
  struct Shown {
    std::uint8_t character;
    std::uint8_t attribute;
  };
  std::vector<Shown> shown;
  std::uint8_t attribute = 0x07;
  bool controls = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '|') {
      if (i + 1 < text.size()) {
        const int colour = ColourOfCode(text[++i]);
        if (colour >= 0) attribute = static_cast<std::uint8_t>(colour);
      }
      continue;
    }
    controls = controls || text[i] == '\r' || text[i] == '\n' || text[i] == '\b' || text[i] == '\a';
    shown.push_back({static_cast<std::uint8_t>(text[i]), attribute});
  }
  if (console.TextAttr() != attribute) return "WriteColored: not in the colour of the last code";
  const std::size_t start = static_cast<std::size_t>((startY - 1) * width + (startX - 1));
  if (controls || start + shown.size() >= static_cast<std::size_t>(width * height)) return nullptr;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::size_t cell = start + i;
    const auto x = static_cast<std::uint8_t>(left + cell % static_cast<std::size_t>(width));
    const auto y = static_cast<std::uint8_t>(top + cell / static_cast<std::size_t>(width));
    const platform::TextCell got = screen.Cell(x, y);
    if (got.character != shown[i].character || got.attribute != shown[i].attribute) {
      return "WriteColored: a character not where or not as the codes say";
    }
  }
  return nullptr;
}

}  // namespace painting_checks

inline Finding RunPaintingInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return nullptr;
  return (data[0] & 1) == 0 ? painting_checks::CheckPicture(data, size)
                            : painting_checks::CheckText(data, size);
}

}  // namespace vyxfuzz

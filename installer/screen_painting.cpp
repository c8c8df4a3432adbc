#include "installer/screen_painting.h"

#include <cstddef>

#include "installer/screen_picture.h"

namespace installer {
namespace {

constexpr std::size_t kRowCells = 80;

// The foreground colour a code character after "|" selects; -1 when it selects none.
constexpr int ColourOfCode(char code) {
  switch (code) {
    case '0':
      return 10;
    case '!':
      return 11;
    case '@':
      return 12;
    case '#':
      return 13;
    case '$':
      return 14;
    case '%':
      return 15;
    case '^':
      return 0;
    default:
      return code >= '1' && code <= '9' ? code - '0' : -1;
  }
}

}  // namespace

void DecodePicture(const std::uint8_t* source, std::span<platform::TextCell> destination,
                   std::uint16_t sourceLength) {
  // On the PC nothing stops the cells at the end of screen memory; here anything past the end
  // of the buffer is dropped, the one difference, so that no input can write outside it. A
  // code whose operand bytes lie beyond sourceLength is dropped as well.
  std::uint8_t attribute = 0;
  std::size_t rowStart = 0;
  std::size_t position = 0;
  auto put = [&](std::uint8_t character, unsigned count) {
    for (unsigned i = 0; i < count; ++i, ++position) {
      if (position < destination.size()) destination[position] = {character, attribute};
    }
  };

  std::size_t next = 0;
  while (next < sourceLength) {
    const std::uint8_t code = source[next++];
    if (code <= 15) {
      attribute = static_cast<std::uint8_t>((attribute & 0xF0) | code);
    } else if (code <= 23) {
      attribute = static_cast<std::uint8_t>((attribute & 0x0F) | ((code - 16) << 4));
    } else if (code == 24) {
      rowStart += kRowCells;
      position = rowStart;
    } else if (code == 25) {
      if (next + 1 > sourceLength) break;
      put(' ', source[next++] + 1u);
    } else if (code == 26) {
      if (next + 2 > sourceLength) break;
      const unsigned count = source[next] + 1u;
      put(source[next + 1], count);
      next += 2;
    } else {
      put(code, 1);
    }
  }
}

void ShowPicture(platform::CellScreen& screen) {
  const std::span<platform::TextCell> memory(
      &screen.Cell(1, 1), platform::CellScreen::kWidth * platform::CellScreen::kHeight);
  DecodePicture(screenPicture.data(), memory, kScreenPictureLength);
  screen.Redraw();
}

void WriteAt(platform::Console& console, std::uint8_t column, std::uint8_t row,
             std::string_view text) {
  console.GotoXY(column, row);
  WriteColored(console, text);
}

void WriteColored(platform::Console& console, std::string_view text) {
  // Each piece is written when it is reached, so that it shows in the colour then in force.
  // Empty pieces are not written at all: even an empty write would complete a pending wrap.
  std::string_view rest = text;
  for (std::size_t bar = rest.find('|'); bar != std::string_view::npos; bar = rest.find('|')) {
    if (bar > 0) console.Write(rest.substr(0, bar));
    if (bar + 1 == rest.size()) {
      rest = {};
      break;
    }
    const int colour = ColourOfCode(rest[bar + 1]);
    if (colour >= 0) console.TextColor(static_cast<std::uint8_t>(colour));
    rest.remove_prefix(bar + 2);
  }
  if (!rest.empty()) console.Write(rest);
}

}  // namespace installer

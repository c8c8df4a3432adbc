#include "installer/screen_picture.h"

#include <cstddef>
#include <string_view>

namespace installer {
namespace {

// The artwork: a sunset city on the water under the package's name, and at the bottom the box
// that frames the window in which the extractor's output runs, with a modem beside it. Each
// cell of the screen is two square pixels, the upper one on the first line of its pair.
// Pixels are colour numbers in hex; "." is the cyan sky (3) and " " black (0).
//
// Kept clear for the installer's own text: rows 1 to 8, columns 1 to 30 (sky only, the status
// lines), and rows 21 to 24, columns 7 to 61 (black only, the capture window).
constexpr int kColumns = 80;
constexpr int kRows = 24;
constexpr std::string_view kPixels[kRows * 2] = {
    "................................................................................",  // 1
    "................................................................................",
    "...............................FFFFFFF...FFFFFFFF..FF.........FFFFFF...FF....FF.",  // 2
    "...............................FFFFFFFF..FFFFFFFF5.FF5.......FFFFFFFF..FF5...FF5",
    "...............................FF5555FF5.FF5555555.FF5.......FF5555FF5..FF..FF55",  // 3
    "...............................FF5...FF5.FF5.......FF5.......FF5...FF5...FFFF55.",
    "...............................FFFFFFFF5.FFFFFF....FF5.......FF5...FF5....FF55..",  // 4
    "...............................FFFFFFF55.FFFFFF5...FF5.......FF5...FF5....FF5...",
    "...............................FF555555..FF55555...FF5.......FF5...FF5...FFFF...",  // 5
    "...............................FF5.......FF5.......FF5.......FF5...FF5..FF55FF..",
    "...............................FF5.......FFFFFFFF..FFFFFFFF..FFFFFFFF5.FF55..FF.",  // 6
    "...............................FF5.......FFFFFFFF5.FFFFFFFF5..FFFFFF55.FF5...FF5",
    "................................55........55555555..55555555...555555...55..C.55",  // 7
    ".................................................................FFFF....... ...",
    "..................................FFFF..............EEEEEEE....FFFFFFFF..... ...",  // 8
    "................................FFFFFFFF..........EEEEEEEEEEE.FFFFFFFFFFFF.. ...",
    "...............................FFFFFFFFFFFF.....EEEEEEEEEEEEEEE............. ...",  // 9
    "........................11111..................EEEEEEEEEEEEEEEEE..1111...... ...",
    "...............111......11111.................EEEEEEEEEEEEEEEEEEE.1111...... ...",  // 10
    "....11111...      ......11111....11111........EEEEEEEEEEEEEEEEEEE.11111111      ",
    "....11111... E E  111     111....11111..........................      1111      ",  // 11
    "111     1...      111 E   1111     111.......CCCCCCCCCCCCCCCCCCC E    1111      ",
    "111   E 1111 E E          1111   E 1111111......................             E  ",  // 12
    "        1111          E            1111111..CCCCCCCCCCCCCCCCC111 E E   E        ",
    " E    E        E           E           1111111.....111111....111             E  ",  // 13
    "         E            E E           E        11111    111111                    ",
    " E  E        E             E   E        E E                  E             E    ",  // 14
    "                                                                                ",
    "1E11111111111E1111111111111111111111111111E11EEE1EEE1E1E1EE11EEE1EE11111111E1111",  // 15
    "1...111111111.....11111..11111111111....1111111...11111111111.....1111111111...1",
    "111111111111111E111111111111111111111111111111EEE1EEEEEEE1EEEE1EE111111111111111",  // 16
    "11111...1111111111..11111...1111....1111....11111111111.....1111111111.....11111",
    "111111E11111111E11111111111111111111111111111111CCCCCC1CCC11CCC11111111111111E11",  // 17
    "1....11111..111111.....1111111....1111111111....1111111111.....111111111.....111",
    "1111111111111E1E1111111111111111111111111111111111CCCCCCC1CC11111111111111111111",  // 18
    "11..11111111...111111111..1111111....11111111..11111.....11111111111..111111111.",
    "11111111111111111111111111111111111111111111111111111CCCCCC111111111111111111111",  // 19
    "1..11111111.....1111111111..1111..1111111111....11111111...1111....1111..11111..",
    "   FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF                ",  // 20
    "   F777777777777777777777777777777777777777777777777777777777777                ",
    "   F78                                                       877  77777777777777",  // 21
    "   F78                                                       877  78888888888887",
    "   F78                                                       877  7            7",  // 22
    "   F78                                                       877  7 A A E C A E7",
    "   F78                                                       877  77777777777777",  // 23
    "   F78                                                       877  77777777777777",
    "   F78                                                       87788888888        ",  // 24
    "   F78                                                       877                ",
};

// Cells that pixels cannot express: half-width bevel lines beside the box, and its badge.
struct Overlay {
  int column;
  int firstRow, lastRow;
  std::string_view text;
  std::uint8_t foreground;
  std::uint8_t background;
};
constexpr Overlay kOverlays[] = {
    {4, 21, 24, "\xDD", 15, 7},
    {6, 21, 24, "\xDE", 8, 7},
    {62, 21, 24, "\xDD", 8, 7},
    {27, 20, 20, " PELOX BBS 2.00 ", 8, 7},
};

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kFullBlock = 0xDB;
constexpr std::uint8_t kLowerHalf = 0xDC;
constexpr std::uint8_t kUpperHalf = 0xDF;
constexpr int kAny = -1;  // a colour that does not show in the cell

// One way of drawing a cell: its character and the colours it needs.
struct CellForm {
  std::uint8_t character = kBlank;
  int foreground = kAny;
  int background = kAny;
};

// Every cell has one or two forms: two dark pixels of different colours can be an upper half
// on the lower colour or a lower half on the upper colour, whichever needs fewer colour codes.
struct CellChoice {
  CellForm forms[2];
  int count = 1;
};

consteval int ColourOfPixel(char pixel) {
  if (pixel == '.') return 3;
  if (pixel == ' ') return 0;
  if (pixel >= '0' && pixel <= '9') return pixel - '0';
  if (pixel >= 'A' && pixel <= 'F') return pixel - 'A' + 10;
  throw "unknown pixel";
}

// Only colours 0 to 7 can be a background, so two bright pixels of different colours cannot
// share a cell: the artwork must not ask for that.
consteval CellChoice ChoiceOfPixels(int top, int bottom) {
  CellChoice choice;
  if (top == bottom) {
    choice.forms[0] = top < 8 ? CellForm{kBlank, kAny, top} : CellForm{kFullBlock, top, kAny};
  } else if (top < 8 && bottom < 8) {
    choice.forms[0] = {kUpperHalf, top, bottom};
    choice.forms[1] = {kLowerHalf, bottom, top};
    choice.count = 2;
  } else if (bottom < 8) {
    choice.forms[0] = {kUpperHalf, top, bottom};
  } else if (top < 8) {
    choice.forms[0] = {kLowerHalf, bottom, top};
  } else {
    throw "two bright pixels in one cell";
  }
  return choice;
}

struct Attribute {
  int foreground;
  int background;
  constexpr bool Fits(const CellForm& form) const {
    return (form.foreground == kAny || form.foreground == foreground) &&
           (form.background == kAny || form.background == background);
  }
  constexpr int CodesFor(const CellForm& form) const {
    return (form.foreground != kAny && form.foreground != foreground) +
           (form.background != kAny && form.background != background);
  }
};

struct EncodedPicture {
  std::uint8_t bytes[4096] = {};
  std::size_t length = 0;
  consteval void Put(int byte) {
    if (length == sizeof bytes) throw "picture too long";
    bytes[length++] = static_cast<std::uint8_t>(byte);
  }
};

consteval EncodedPicture EncodePicture() {
  CellChoice cells[kRows][kColumns];
  for (int row = 0; row < kRows; ++row) {
    if (kPixels[2 * row].size() != kColumns || kPixels[2 * row + 1].size() != kColumns) {
      throw "a pixel line is not 80 pixels wide";
    }
    for (int column = 0; column < kColumns; ++column) {
      cells[row][column] = ChoiceOfPixels(ColourOfPixel(kPixels[2 * row][column]),
                                          ColourOfPixel(kPixels[2 * row + 1][column]));
    }
  }
  for (const Overlay& overlay : kOverlays) {
    for (int row = overlay.firstRow; row <= overlay.lastRow; ++row) {
      for (std::size_t i = 0; i < overlay.text.size(); ++i) {
        CellChoice& cell = cells[row - 1][overlay.column - 1 + static_cast<int>(i)];
        cell.forms[0] = {static_cast<std::uint8_t>(overlay.text[i]), overlay.foreground,
                         overlay.background};
        cell.count = 1;
      }
    }
  }

  EncodedPicture out;
  // White on cyan from the first byte: the picture opens on the sky.
  Attribute attribute{15, 3};
  out.Put(attribute.foreground);
  out.Put(16 + attribute.background);
  for (int row = 0; row < kRows; ++row) {
    int column = 0;
    while (column < kColumns) {
      const CellChoice& cell = cells[row][column];
      CellForm form = cell.forms[0];
      if (cell.count == 2 && attribute.CodesFor(cell.forms[1]) < attribute.CodesFor(form)) {
        form = cell.forms[1];
      }
      if (form.foreground != kAny && form.foreground != attribute.foreground) {
        attribute.foreground = form.foreground;
        out.Put(attribute.foreground);
      }
      if (form.background != kAny && form.background != attribute.background) {
        attribute.background = form.background;
        out.Put(16 + attribute.background);
      }
      // The run: following cells that can be drawn the same way without a colour code.
      int run = 1;
      while (column + run < kColumns && run < 256) {
        const CellChoice& next = cells[row][column + run];
        bool fits = false;
        for (int i = 0; i < next.count; ++i) {
          fits =
              fits || (next.forms[i].character == form.character && attribute.Fits(next.forms[i]));
        }
        if (!fits) break;
        ++run;
      }
      if (form.character == kBlank && run >= 3) {
        out.Put(25);
        out.Put(run - 1);
      } else if (form.character < 27 || run >= 4) {
        out.Put(26);
        out.Put(run - 1);
        out.Put(form.character);
      } else {
        for (int i = 0; i < run; ++i) out.Put(form.character);
      }
      column += run;
    }
    out.Put(24);
  }
  // Past row 25, which keeps what the screen showed.
  out.Put(24);
  return out;
}

constexpr EncodedPicture kEncoded = EncodePicture();
static_assert(kEncoded.length == kScreenPictureLength,
              "kScreenPictureLength must be the length of the encoded picture");

consteval std::array<std::uint8_t, kScreenPictureLength> EncodedBytes() {
  std::array<std::uint8_t, kScreenPictureLength> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = kEncoded.bytes[i];
  return bytes;
}

}  // namespace

constinit const std::array<std::uint8_t, kScreenPictureLength> screenPicture = EncodedBytes();

}  // namespace installer

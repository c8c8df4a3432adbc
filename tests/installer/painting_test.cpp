// The installer's screen painting: the picture decoder on byte sequences, the built-in picture
// against the rules it must keep, and text with colour codes written through the console.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "installer/screen_painting.h"
#include "installer/screen_picture.h"
#include "platform/console.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

namespace {

using platform::TextCell;

constexpr std::size_t kCells = 80 * 25;
// A cell no decoder write can produce: blink set, a character the picture does not use.
constexpr TextCell kMarker{0x01, 0xFF};

using ScreenMemory = std::array<TextCell, kCells>;

// Decodes `bytes` (from an allocation of exactly their size) into screen memory filled with the
// marker; only the first `visibleCells` cells are handed to the decoder.
ScreenMemory Decode(const std::vector<std::uint8_t>& bytes, std::size_t visibleCells = kCells) {
  ScreenMemory memory;
  memory.fill(kMarker);
  installer::DecodePicture(bytes.data(), std::span(memory).first(visibleCells),
                           static_cast<std::uint16_t>(bytes.size()));
  return memory;
}

std::size_t WrittenCells(const ScreenMemory& memory) {
  std::size_t n = 0;
  for (const TextCell& cell : memory) n += cell != kMarker;
  return n;
}

// --- DecodePicture

struct CellsCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::size_t first, count;  // the cells written: [first, first + count)
  TextCell cell;             // what every one of them holds
};

TEST(PaintDecodeTest, CodesWriteTheirCellsAndNothingElse) {
  const CellsCase cases[] = {
      {"19h 00h: one blank", {0x19, 0x00}, 0, 1, {' ', 0x00}},
      {"19h FFh: 256 blanks", {0x19, 0xFF}, 0, 256, {' ', 0x00}},
      {"1Ah 02h 41h: three A", {0x1A, 0x02, 0x41}, 0, 3, {'A', 0x00}},
      {"1Ah FFh 41h: 256 cells", {0x1A, 0xFF, 0x41}, 0, 256, {'A', 0x00}},
      {"1Ah draws characters that are codes", {0x1A, 0x01, 0x18}, 0, 2, {0x18, 0x00}},
      {"1Bh is the first literal", {0x1B}, 0, 1, {0x1B, 0x00}},
      {"FFh is a literal", {0xFF}, 0, 1, {0xFF, 0x00}},
      {"18h first: the second row", {0x18, 'z'}, 80, 1, {'z', 0x00}},
      {"18h twice: the third row", {0x18, 0x18, 0x19, 0x01}, 160, 2, {' ', 0x00}},
      {"colour codes draw nothing", {0x0F, 0x13, 0x19, 0x00}, 0, 1, {' ', 0x3F}},
  };
  for (const CellsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenMemory memory = Decode(c.bytes);
    EXPECT_EQ(WrittenCells(memory), c.count);
    for (std::size_t i = c.first; i < c.first + c.count; ++i) {
      ASSERT_EQ(memory[i], c.cell) << "cell " << i;
    }
  }
}

TEST(PaintDecodeTest, NextRowGoesToTheStartOfTheNextRowHoweverFarTheRowGot) {
  // Two cells, then the next row.
  ScreenMemory memory = Decode({'a', 'b', 0x18, 'c'});
  EXPECT_EQ(memory[0].character, 'a');
  EXPECT_EQ(memory[1].character, 'b');
  EXPECT_EQ(memory[80].character, 'c');
  EXPECT_EQ(WrittenCells(memory), 3u);

  // A first row of 100 cells runs on into the second screen row; the next row still starts at
  // cell 80, not after the last cell written, and the row after it at 160.
  memory = Decode({0x1A, 0x63, 'x', 0x18, 'y', 0x18, 'w'});
  EXPECT_EQ(memory[79].character, 'x');
  EXPECT_EQ(memory[80].character, 'y');
  EXPECT_EQ(memory[81].character, 'x');
  EXPECT_EQ(memory[99].character, 'x');
  EXPECT_EQ(memory[100], kMarker);
  EXPECT_EQ(memory[160].character, 'w');
}

struct AttributeCase {
  std::vector<std::uint8_t> codes;  // followed by one cell
  std::uint8_t attribute;
};

TEST(PaintDecodeTest, ForegroundKeepsTheBackgroundAndBackgroundKeepsTheForeground) {
  const AttributeCase cases[] = {
      {{}, 0x00},  // the attribute starts at 0
      {{0x0E}, 0x0E},
      {{0x14}, 0x40},
      {{0x0E, 0x14}, 0x4E},
      {{0x14, 0x0E}, 0x4E},
      {{0x14, 0x0E, 0x03}, 0x43},
      {{0x0E, 0x14, 0x12}, 0x2E},
      {{0x0F, 0x10}, 0x0F},
      {{0x0F, 0x17}, 0x7F},
      {{0x17, 0x0F, 0x00}, 0x70},
  };
  for (const AttributeCase& c : cases) {
    std::vector<std::uint8_t> bytes = c.codes;
    bytes.push_back('*');
    const ScreenMemory memory = Decode(bytes);
    EXPECT_EQ(memory[0], (TextCell{'*', c.attribute})) << testing::PrintToString(c.codes);
    EXPECT_EQ(WrittenCells(memory), 1u);
  }
  // Every background code, over every foreground: bits 4 to 6 only, never the blink bit.
  for (std::uint8_t fg = 0; fg < 16; ++fg) {
    for (std::uint8_t bg = 0; bg < 8; ++bg) {
      const ScreenMemory memory = Decode({fg, static_cast<std::uint8_t>(0x10 + bg), '*'});
      ASSERT_EQ(memory[0].attribute, bg << 4 | fg) << int(fg) << " " << int(bg);
    }
  }
}

TEST(PaintDecodeTest, CellsPastTheEndOfScreenMemoryAreDropped) {
  // The decoder sees 100 cells of the buffer: a run of 256 fills them and stops there.
  ScreenMemory memory = Decode({0x1A, 0xFF, 'A'}, 100);
  EXPECT_EQ(WrittenCells(memory), 100u);
  EXPECT_EQ(memory[99].character, 'A');

  // Rows far beyond the end, and long runs there: nothing is written, nothing breaks.
  std::vector<std::uint8_t> bytes(1000, 0x18);
  bytes.insert(bytes.end(), {0x1A, 0xFF, 'B', 0x19, 0xFF, 'C'});
  memory = Decode(bytes);
  EXPECT_EQ(WrittenCells(memory), 0u);

  // The last row, then one more row's worth of cells than fit.
  bytes.assign(24, 0x18);
  bytes.insert(bytes.end(), {0x1A, 0xA0, 'D'});
  memory = Decode(bytes);
  EXPECT_EQ(WrittenCells(memory), 80u);
  EXPECT_EQ(memory[kCells - 1].character, 'D');
}

TEST(PaintDecodeTest, DecodesExactlySourceLengthBytes) {
  ScreenMemory memory;
  memory.fill(kMarker);
  const std::vector<std::uint8_t> bytes = {'A', 'B', 'C'};
  installer::DecodePicture(bytes.data(), memory, 2);
  EXPECT_EQ(WrittenCells(memory), 2u);
  installer::DecodePicture(bytes.data(), memory, 0);
  EXPECT_EQ(WrittenCells(memory), 2u);

  // A code whose operands lie past the end is not carried out (and nothing past the end of
  // the exactly sized source is read).
  for (const std::vector<std::uint8_t>& cut :
       {std::vector<std::uint8_t>{0x19}, {0x1A}, {0x1A, 0x05}, {'A', 0x1A, 0x05}}) {
    memory = Decode(cut);
    EXPECT_EQ(WrittenCells(memory), cut[0] == 'A' ? 1u : 0u) << testing::PrintToString(cut);
  }
}

// --- The built-in picture

// The cells each code-24-separated stretch of the encoding produces. False when the encoding
// ends inside the operands of a code.
bool CellsBetweenRowCodes(std::span<const std::uint8_t> bytes, std::vector<unsigned>& rows) {
  rows.assign(1, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t code = bytes[i];
    if (code < 24) continue;
    if (code == 24) {
      rows.push_back(0);
    } else if (code == 25) {
      if (++i >= bytes.size()) return false;
      rows.back() += bytes[i] + 1u;
    } else if (code == 26) {
      if ((i += 2) >= bytes.size()) return false;
      rows.back() += bytes[i - 1] + 1u;
    } else {
      ++rows.back();
    }
  }
  return true;
}

bool IsBlock(std::uint8_t c) {
  return c >= 0xDB && c <= 0xDF;
}

class PaintPictureTest : public testing::Test {
 protected:
  void SetUp() override {
    memory.fill(kMarker);
    installer::DecodePicture(installer::screenPicture.data(), memory,
                             installer::kScreenPictureLength);
  }
  const TextCell& At(int column, int row) const { return memory[(row - 1) * 80 + (column - 1)]; }

  ScreenMemory memory;
};

TEST_F(PaintPictureTest, EncodingPaintsTwentyFourRowsOfEightyCellsAndEndsPastRowTwentyFive) {
  const auto& bytes = installer::screenPicture;
  ASSERT_EQ(bytes.size(), installer::kScreenPictureLength);
  std::vector<unsigned> rows;
  ASSERT_TRUE(CellsBetweenRowCodes(bytes, rows));
  // 24 rows of 80, the empty stretch between the two final row codes, nothing after them.
  std::vector<unsigned> expected(24, 80);
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(bytes[bytes.size() - 2], 24);
  EXPECT_EQ(bytes[bytes.size() - 1], 24);
  // White on cyan before anything else.
  EXPECT_EQ(bytes[0], 15);
  EXPECT_EQ(bytes[1], 16 + 3);
}

TEST_F(PaintPictureTest, EveryCellOfRowsOneToTwentyFourIsPaintedWithoutBlinkAndRowTwentyFiveIsNot) {
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_NE(At(column, row), kMarker) << column << "," << row;
      ASSERT_EQ(At(column, row).attribute & 0x80, 0) << column << "," << row;
    }
  }
  for (int column = 1; column <= 80; ++column) ASSERT_EQ(At(column, 25), kMarker) << column;
}

TEST_F(PaintPictureTest, StatusAreaIsBlankCyanAndTheBoxInsideBlankBlack) {
  for (int row = 1; row <= 8; ++row) {
    for (int column = 1; column <= 30; ++column) {
      EXPECT_EQ(At(column, row).character, ' ') << column << "," << row;
      EXPECT_EQ(At(column, row).attribute >> 4, 3) << column << "," << row;
    }
  }
  for (int row = 21; row <= 24; ++row) {
    for (int column = 7; column <= 61; ++column) {
      EXPECT_EQ(At(column, row).character, ' ') << column << "," << row;
      EXPECT_EQ(At(column, row).attribute >> 4, 0) << column << "," << row;
    }
  }
}

TEST_F(PaintPictureTest, DrawnMostlyInBlocksOfSeveralColoursWithABoxAroundTheCaptureArea) {
  int blocks = 0, others = 0;
  std::set<int> colours;
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const TextCell& cell = At(column, row);
      if (IsBlock(cell.character)) {
        ++blocks;
        colours.insert(cell.attribute & 0x0F);
      } else if (cell.character != ' ') {
        ++others;
      }
    }
  }
  EXPECT_GT(blocks, 9 * others) << blocks << " blocks, " << others << " other characters";
  EXPECT_GE(colours.size(), 6u);
  // The sky across the top row.
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(At(column, 1).attribute >> 4, 3);
  // The box: a top edge over the inside and its corners, sides down to row 24, in blocks.
  for (int column = 6; column <= 62; ++column) {
    const std::uint8_t c = At(column, 20).character;
    EXPECT_TRUE(IsBlock(c) || (c >= 0x20 && c < 0x7F)) << "top edge, column " << column;
  }
  EXPECT_TRUE(IsBlock(At(6, 20).character));
  EXPECT_TRUE(IsBlock(At(62, 20).character));
  for (int row = 21; row <= 24; ++row) {
    EXPECT_TRUE(IsBlock(At(6, row).character)) << "left side, row " << row;
    EXPECT_TRUE(IsBlock(At(62, row).character)) << "right side, row " << row;
  }
}

TEST(PaintShowPictureTest, PaintsRowsOneToTwentyFourLeavesRowTwentyFiveAndTheCursor) {
  platform::Terminal terminal{platform::NoTerminal{}};
  platform::CellScreen screen{terminal};
  for (std::uint8_t y = 1; y <= 25; ++y) {
    for (std::uint8_t x = 1; x <= 80; ++x) screen.Cell(x, y) = kMarker;
  }
  screen.MoveCursor(17, 25);

  installer::ShowPicture(screen);

  ScreenMemory expected;
  expected.fill(kMarker);
  installer::DecodePicture(installer::screenPicture.data(), expected,
                           installer::kScreenPictureLength);
  for (std::uint8_t y = 1; y <= 25; ++y) {
    for (std::uint8_t x = 1; x <= 80; ++x) {
      ASSERT_EQ(screen.Cell(x, y), expected[(y - 1) * 80 + (x - 1)]) << int(x) << "," << int(y);
    }
  }
  std::uint8_t x = 0, y = 0;
  ASSERT_TRUE(screen.QueryCursor(x, y));
  EXPECT_EQ(x, 17);
  EXPECT_EQ(y, 25);
}

// --- WriteAt and WriteColored

// A screen of markers, the console on it in light grey on cyan.
class PaintTextTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    for (std::uint8_t y = 1; y <= 25; ++y) {
      for (std::uint8_t x = 1; x <= 80; ++x) screen.Cell(x, y) = kMarker;
    }
    console.StartUp();
    console.TextBackground(3);
  }

  platform::Terminal terminal{platform::NoTerminal{}};
  platform::CellScreen screen{terminal};
  platform::Console console{screen, terminal};
};

struct ColouredCase {
  const char* name;
  std::string text;
  std::string shown;        // the characters at row 1 from column 1, nothing after them
  std::string foregrounds;  // one hex digit per character shown
  std::uint8_t attribute;   // the console's colours afterwards
};

TEST_F(PaintTextTest, WriteColoredActsOnTheColourCodes) {
  const ColouredCase cases[] = {
      {"no bar", "plain text", "plain text", "7777777777", 0x37},
      {"title",
       "|#PELO|5X\xFA"
       "BBS v|82.00",
       "PELOX\xFA"
       "BBS v2.00",
       "DDDD55555558888", 0x38},
      {"installing to", "|^Installing To |%C:\\PELOXBBS|^...", "Installing To C:\\PELOXBBS...",
       "00000000000000FFFFFFFFFFF000", 0x30},
      {"a code alone", "|#", "", "", 0x3D},
      {"unlisted code", "a|xb", "ab", "77", 0x37},
      {"two bars", "||text", "text", "7777", 0x37},
      {"trailing bar", "end|", "end", "777", 0x37},
      {"every code", "|0a|1b|2c|3d|4e|5f|6g|7h|8i|9j|!k|@l|#m|$n|%o|^p", "abcdefghijklmnop",
       "A123456789BCDEF0", 0x30},
  };
  for (const ColouredCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    console.TextColor(7);
    console.GotoXY(1, 1);

    installer::WriteColored(console, c.text);

    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      const TextCell cell = screen.Cell(static_cast<std::uint8_t>(i + 1), 1);
      EXPECT_EQ(cell.character, static_cast<std::uint8_t>(c.shown[i])) << "column " << i + 1;
      const char digit = c.foregrounds[i];
      const int fg = digit <= '9' ? digit - '0' : digit - 'A' + 10;
      EXPECT_EQ(cell.attribute, 0x30 | fg) << "column " << i + 1;
    }
    EXPECT_EQ(screen.Cell(static_cast<std::uint8_t>(c.shown.size() + 1), 1), kMarker);
    EXPECT_EQ(console.TextAttr(), c.attribute);
    EXPECT_EQ(console.WhereX(), static_cast<int>(c.shown.size()) + 1);
  }
}

TEST_F(PaintTextTest, WriteColoredWrapsAtTheWindowEdge) {
  console.Window(9, 21, 60, 22);
  console.TextColor(15);
  console.GotoXY(50, 1);
  installer::WriteColored(console, "abc|$de");  // columns 58 to 60, then the next row
  EXPECT_EQ(screen.Cell(60, 21), (TextCell{'c', 0x3F}));
  EXPECT_EQ(screen.Cell(9, 22), (TextCell{'d', 0x3E}));
  EXPECT_EQ(screen.Cell(10, 22), (TextCell{'e', 0x3E}));
  EXPECT_EQ(screen.Cell(61, 21), kMarker);
}

struct WriteAtCase {
  int column, row;              // as passed, window-relative
  int x, y;                     // the screen cell where the text lands
  int cursorColumn, cursorRow;  // window-relative, after the one character
};

TEST_F(PaintTextTest, WriteAtMovesWithinTheWindowAndNotOutsideIt) {
  const WriteAtCase cases[] = {
      // Inside the window; at its right edge the cursor goes on to the next row.
      {1, 1, 9, 21, 2, 1},
      {3, 2, 11, 22, 4, 2},
      {52, 1, 60, 21, 1, 2},
      // Outside it: the text goes where the cursor was.
      {0, 1, 13, 21, 6, 1},
      {1, 0, 13, 21, 6, 1},
      {53, 1, 13, 21, 6, 1},
      {1, 3, 13, 21, 6, 1},
      {255, 255, 13, 21, 6, 1},
  };
  for (const WriteAtCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "WriteAt " << c.column << "," << c.row);
    Reset();
    console.Window(9, 21, 60, 22);
    console.GotoXY(5, 1);  // screen 13,21

    installer::WriteAt(console, static_cast<std::uint8_t>(c.column),
                       static_cast<std::uint8_t>(c.row), "|@W");

    EXPECT_EQ(screen.Cell(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y)),
              (TextCell{'W', 0x3C}));
    EXPECT_EQ(console.WhereX(), c.cursorColumn);
    EXPECT_EQ(console.WhereY(), c.cursorRow);
  }
}

}  // namespace

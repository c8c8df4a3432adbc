// Window output and the row operations of the console, on a screen buffer with no terminal.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

namespace {

using platform::CellScreen;
using platform::Console;
using platform::TextCell;

// A screen full of '#' in attribute 70h and a console with a 10 x 3 window at 11,5 .. 20,7,
// white on blue, blanked.
class ConsoleWindow : public testing::Test {
 protected:
  // The window and the colours are set before ClrScr, which blanks only the window and uses the
  // current attribute: 15 on 1 gives 1Fh inside, while the '#' cells outside keep 70h.
  void SetUp() override {
    for (std::uint8_t y = 1; y <= 25; ++y) {
      for (std::uint8_t x = 1; x <= 80; ++x) screen.Cell(x, y) = TextCell{'#', 0x70};
    }
    console.StartUp();
    console.Window(11, 5, 20, 7);
    console.TextColor(15);
    console.TextBackground(1);
    console.ClrScr();
  }

  // Gives the raw code page bytes of screen columns from..to, both included, untrimmed and without
  // their attributes.
  std::string Row(std::uint8_t y, std::uint8_t from = 1, std::uint8_t to = 80) {
    std::string text;
    for (std::uint8_t x = from; x <= to; ++x)
      text += static_cast<char>(screen.Cell(x, y).character);
    return text;
  }
  std::string WindowRow(std::uint8_t row) {  // 1..3, trailing blanks trimmed
    // Window row 1 is screen row 5, hence the 4; columns 11 to 20 are the window's width.
    std::string text = Row(static_cast<std::uint8_t>(4 + row), 11, 20);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // Every cell outside the window still holds the '#' of the set-up.
  void ExpectOutsideUntouched() {
    for (std::uint8_t y = 1; y <= 25; ++y) {
      for (std::uint8_t x = 1; x <= 80; ++x) {
        if (x >= 11 && x <= 20 && y >= 5 && y <= 7) continue;
        // A failed ASSERT returns from this helper only: it stops at the first bad cell, and the
        // calling test goes on.
        ASSERT_EQ(screen.Cell(x, y), (TextCell{'#', 0x70})) << "cell " << int(x) << "," << int(y);
      }
    }
  }

  // The order of these three members matters: each is built with a reference to an earlier one,
  // and members are initialised in the order they are declared.
  platform::Terminal terminal{platform::NoTerminal{}};
  CellScreen screen{terminal};
  Console console{screen, terminal};
};

// One text written into the blank window from its top left corner, with what must be there
// afterwards. Rows are given without trailing blanks, and the cursor counts from 1.
struct WriteCase {
  const char* name;
  std::string text;
  std::vector<std::string> rows;  // the window's three rows
  int x, y;                       // the cursor afterwards, window-relative
};

TEST_F(ConsoleWindow, WriteFollowsTheWindowRules) {
  // The wrap happens as soon as column 10 is filled, not at the next character. So in the last
  // case the tenth digit, on row 3, already scrolls: "r1" is lost, the digits move to row 2 and
  // the cursor stands at 1,3 on a blank row.
  const WriteCase cases[] = {
      {"plain", "abc", {"abc", "", ""}, 4, 1},
      {"wrap to the next row's left edge", "0123456789AB", {"0123456789", "AB", ""}, 3, 2},
      {"a full row puts the cursor on the next row", "0123456789", {"0123456789", "", ""}, 1, 2},
      {"CR to the left edge", "abcdef\rXY", {"XYcdef", "", ""}, 3, 1},
      {"LF keeps the column", "abc\nde", {"abc", "   de", ""}, 6, 2},
      {"BS erases nothing", "abc\b\bX", {"aXc", "", ""}, 3, 1},
      {"BS stops at the left edge", "\b\bX", {"X", "", ""}, 2, 1},
      {"bell draws nothing", "a\ab", {"ab", "", ""}, 3, 1},
      {"LF on the bottom row scrolls", "r1\r\nr2\r\nr3\r\nr4", {"r2", "r3", "r4"}, 3, 3},
      {"wrap on the bottom row scrolls", "r1\r\nr2\r\n0123456789", {"r2", "0123456789", ""}, 1, 3},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Blanks what the last case left and puts the cursor back at 1,1, where every case starts.
    console.ClrScr();
    console.Write(c.text);
    for (std::uint8_t row = 1; row <= 3; ++row) {
      EXPECT_EQ(WindowRow(row), c.rows[row - 1]) << "row " << int(row);
    }
    EXPECT_EQ(console.WhereX(), c.x);
    EXPECT_EQ(console.WhereY(), c.y);
    ExpectOutsideUntouched();
  }
}

TEST_F(ConsoleWindow, ScrolledInRowIsBlankInTheCurrentColours) {
  console.Write("r1\r\nr2\r\nr3");
  console.TextColor(14);
  console.TextBackground(4);
  // The cursor is on the window's bottom row, so this line feed scrolls. The new row takes the
  // colours of this moment, 14 on 4 or 4Eh, while the rows that moved keep the 1Fh they were
  // written in.
  console.Write("\r\n");
  for (std::uint8_t x = 11; x <= 20; ++x) {
    EXPECT_EQ(screen.Cell(x, 7), (TextCell{' ', 0x4E}));
    EXPECT_EQ(screen.Cell(x, 6).attribute, 0x1F);
  }
  EXPECT_EQ(screen.Cell(11, 6).character, 'r');
  EXPECT_EQ(screen.Cell(11, 5).character, 'r');
  ExpectOutsideUntouched();
}

TEST_F(ConsoleWindow, ClrEolClearsToTheWindowEdgeAndKeepsTheCursor) {
  console.Write("0123456789ab");
  // The ten digits filled row 1 and sent "ab" to row 2. Window column 4 is screen column 14, so
  // columns 14 to 20 are to be cleared and 13 is the last one kept.
  console.GotoXY(4, 1);
  console.TextBackground(2);
  console.ClrEol();
  // Row does not trim, so the seven blanks up to the window's edge are really compared.
  EXPECT_EQ(Row(5, 11, 20), "012       ");
  EXPECT_EQ(screen.Cell(13, 5).attribute, 0x1F);
  for (std::uint8_t x = 14; x <= 20; ++x) EXPECT_EQ(screen.Cell(x, 5).attribute, 0x2F);
  EXPECT_EQ(WindowRow(2), "ab");
  EXPECT_EQ(console.WhereX(), 4);
  EXPECT_EQ(console.WhereY(), 1);
  ExpectOutsideUntouched();
}

TEST_F(ConsoleWindow, DelLineMovesTheRowsBelowUp) {
  console.Write("one\r\ntwo\r\nthree");
  console.GotoXY(2, 1);
  console.TextBackground(3);
  // The cursor's row, "one", goes; the two below move up, and the freed bottom row is blanked with
  // background 3 under the unchanged foreground 15, which is 3Fh. The cursor stays at 2,1.
  console.DelLine();
  EXPECT_EQ(WindowRow(1), "two");
  EXPECT_EQ(WindowRow(2), "three");
  EXPECT_EQ(WindowRow(3), "");
  EXPECT_EQ(screen.Cell(15, 7).attribute, 0x3F);
  EXPECT_EQ(console.WhereX(), 2);
  EXPECT_EQ(console.WhereY(), 1);
  ExpectOutsideUntouched();
}

TEST_F(ConsoleWindow, ClrScrBlanksTheWindowAndHomesTheCursor) {
  console.Write("some\r\ntext");
  console.TextBackground(5);
  console.ClrScr();
  for (std::uint8_t y = 5; y <= 7; ++y) {
    for (std::uint8_t x = 11; x <= 20; ++x) EXPECT_EQ(screen.Cell(x, y), (TextCell{' ', 0x5F}));
  }
  std::uint8_t x = 0, y = 0;
  // The device reports screen coordinates, so the window's home reads 11,5 here where WhereX and
  // WhereY would give 1,1.
  ASSERT_TRUE(screen.QueryCursor(x, y));
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 5);
  ExpectOutsideUntouched();
}

TEST_F(ConsoleWindow, SetWindowRefusesRectanglesOffTheScreen) {
  struct Case {
    std::uint8_t left, top, right, bottom;
    bool accepted;
  };
  // Edges count from 1 and belong to the window, so a single cell such as 80,25 .. 80,25 is
  // accepted, while a zero, a crossed pair or an edge beyond 80 or 25 is refused.
  const Case cases[] = {
      {0, 1, 80, 25, false}, {1, 0, 80, 25, false},  {5, 1, 4, 25, false},
      {1, 9, 80, 8, false},  {1, 1, 81, 25, false},  {1, 1, 80, 26, false},
      {1, 1, 80, 25, true},  {80, 25, 80, 25, true}, {3, 4, 3, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.left) << "," << int(c.top) << " .. " << int(c.right)
                                    << "," << int(c.bottom));
    // Set again each round, as an accepted case leaves another window behind. The cursor then goes
    // to 2,2, screen 12,6, away from home, so that a refused call which homed it would show.
    console.Window(11, 5, 20, 7);
    console.GotoXY(2, 2);
    console.Window(c.left, c.top, c.right, c.bottom);
    std::uint8_t x = 0, y = 0;
    screen.QueryCursor(x, y);
    if (c.accepted) {
      EXPECT_EQ(x, c.left);
      EXPECT_EQ(y, c.top);
      EXPECT_EQ(console.WhereX(), 1);
      EXPECT_EQ(console.WhereY(), 1);
    } else {
      // Still the old window, the cursor where it was.
      EXPECT_EQ(x, 12);
      EXPECT_EQ(y, 6);
      EXPECT_EQ(console.WhereX(), 2);
      // The old far corner can still be reached, 10,3 being screen 20,7, which shows that the size
      // was kept as well as the origin.
      console.GotoXY(10, 3);
      screen.QueryCursor(x, y);
      EXPECT_EQ(x, 20);
      EXPECT_EQ(y, 7);
    }
  }
}

TEST_F(ConsoleWindow, GotoXYOutsideTheWindowDoesNotMove) {
  struct Case {
    std::uint8_t x, y;
    std::uint8_t screenX, screenY;  // where the cursor is afterwards (start: 12,6)
  };
  // The window is 10 wide and 3 high, so 11,1 and 1,4 are the first positions past its edges. With
  // 255,255 an eight-bit sum with the window's origin would wrap round to 9,3, a place on the
  // screen; the move must be refused all the same.
  const Case cases[] = {
      {0, 1, 12, 6},     {1, 0, 12, 6},  {11, 1, 12, 6}, {1, 4, 12, 6},
      {255, 255, 12, 6}, {10, 3, 20, 7}, {1, 1, 11, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "GotoXY " << int(c.x) << "," << int(c.y));
    console.GotoXY(2, 2);
    console.GotoXY(c.x, c.y);
    std::uint8_t x = 0, y = 0;
    screen.QueryCursor(x, y);
    EXPECT_EQ(x, c.screenX);
    EXPECT_EQ(y, c.screenY);
  }
}

TEST_F(ConsoleWindow, ColoursSetTheirOwnAttributeBits) {
  struct Case {
    bool foreground;
    std::uint8_t colour;
    std::uint8_t before, after;
  };
  // Foreground 9Ah keeps only its low four bits, turning 27h into 2Ah. Background 9 keeps only
  // three, 1, turning 0Eh into 1Eh, so bit 7 stays clear.
  const Case cases[] = {
      {true, 12, 0x17, 0x1C}, {true, 0x9A, 0x27, 0x2A},  // high bits of the number ignored
      {false, 3, 0x0E, 0x3E}, {false, 9, 0x0E, 0x1E},    // bits 4..6 only
      {false, 0, 0x7E, 0x0E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.foreground ? "TextColor " : "TextBackground ")
                                    << int(c.colour) << " on " << int(c.before));
    // The starting attribute is built with the same two setters, as 17h from colour 7 and
    // background 1. The ASSERT below stops the test if that fails, before the case itself is
    // judged.
    console.TextColor(static_cast<std::uint8_t>(c.before & 0x0F));
    console.TextBackground(static_cast<std::uint8_t>((c.before >> 4) & 7));
    ASSERT_EQ(console.TextAttr(), c.before);
    if (c.foreground) {
      console.TextColor(c.colour);
    } else {
      console.TextBackground(c.colour);
    }
    EXPECT_EQ(console.TextAttr(), c.after);
  }
  console.TextColor(4);
  console.TextBackground(6);
  console.Write("c");
  // Nothing was written before, so the character lands at the window's home, with background 6 and
  // foreground 4 as 64h.
  EXPECT_EQ(screen.Cell(11, 5), (TextCell{'c', 0x64}));
}

TEST_F(ConsoleWindow, WritesWhereSomethingElseLeftTheDeviceCursor) {
  // As a child's cursor movement acts on the whole screen, the next character lands there,
  // even outside the window, and wraps back to the window's left edge.
  screen.MoveCursor(19, 2);
  console.Write("xyz");
  // The row breaks after column 20, the window's right edge, although row 2 lies above the window;
  // 'z' then goes to column 11 of row 3.
  EXPECT_EQ(Row(2, 19, 20), "xy");
  EXPECT_EQ(screen.Cell(11, 3).character, 'z');
  std::uint8_t x = 0, y = 0;
  screen.QueryCursor(x, y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 3);
}

TEST(ConsoleTracking, NoteOutputFollowsTheTerminal) {
  // No terminal to ask: the console's own tracking answers.
  platform::Terminal terminal{platform::NoTerminal{}};
  platform::TerminalScreen screen(terminal);
  Console console(screen, terminal);
  console.StartUp();
  struct Case {
    std::string text;
    int x, y;
  };
  // One console runs through all the cases, so each starts where the last one ended. The carriage
  // return after a full line cancels the waiting wrap, which gives 1,4 and not 1,5; from row 4, 25
  // line feeds stop at row 25.
  const Case cases[] = {
      {"abc", 4, 1},
      {"\r\n", 1, 2},
      {"ab\b", 2, 2},
      {"\r" + std::string(79, 'x'), 80, 2},
      {"y", 80, 2},  // the terminal keeps the cursor in the last column ...
      {"z", 2, 3},   // ... until the next character
      {"\r" + std::string(80, 'x') + "\r\n", 1, 4},  // a full line ends in no empty one
      {std::string(25, '\n'), 1, 25},
  };
  for (const Case& c : cases) {
    console.NoteOutput(c.text);
    EXPECT_EQ(console.WhereX(), c.x) << "after " << c.text.size() << " bytes";
    EXPECT_EQ(console.WhereY(), c.y);
  }
}

// Text written with every byte drawn as its glyph: each control byte takes a column.
TEST(ConsoleTracking, NoteOutputOfGlyphsCountsEveryByteAsAColumn) {
  platform::Terminal terminal{platform::NoTerminal{}};
  platform::TerminalScreen screen(terminal);
  Console console(screen, terminal);
  console.StartUp();
  console.NoteOutput("\r\n");
  // The length 9 keeps the NUL, which a plain literal would lose. Drawn as glyphs, 9 bytes, 9
  // backspaces and 8 letters take 26 columns, so the cursor goes from 1 to 27.
  console.NoteOutput(std::string("KEEP.TXT\0", 9) + std::string(9, '\b') + "JUNK.TMP", true);
  EXPECT_EQ(console.WhereX(), 27);
  EXPECT_EQ(console.WhereY(), 2);
  // With the flag set even CR and LF are glyphs: four more columns on the same row, 27 to 31.
  console.NoteOutput("\r\n\t\a", true);
  EXPECT_EQ(console.WhereX(), 31);
  EXPECT_EQ(console.WhereY(), 2);
}

// Where text sent from here fills a row's last column, the PC's cursor went on to the next row
// at once: only where the column is certain (never from a guess, which would add a row).
TEST(ConsoleTracking, ARowIsFilledOnlyWhereTheColumnIsCertain) {
  const std::size_t none = std::string_view::npos;
  struct Case {
    const char* name;
    std::string before;  // followed first
    bool beforeDrawn;
    std::string text;
    bool allDrawn;
    // The offset just past the byte that fills column 80, or npos. In "\r" and 80 letters the CR
    // is byte 0 and the last letter byte 80, which gives 81.
    std::size_t filled;
  };
  // A carriage return that acts makes the column certain; the start does not, nor does a CR drawn
  // as a glyph. After "\r" and 70 letters the cursor is at 71, so ten more columns reach the edge,
  // and ten drawn backspaces count just like ten digits. A cursor already waiting at the edge
  // wraps first, so "y" lands in column 1 and fills nothing.
  const Case cases[] = {
      {"from the guessed start", "", false, std::string(80, 'x'), false, none},
      {"after a carriage return", "", false, "\r" + std::string(80, 'x') + "\r\n", false, 81},
      {"a carriage return drawn as its glyph", "", false, "\r" + std::string(80, 'x'), true, none},
      {"one short of the edge", "\r", false, std::string(79, 'x'), false, none},
      {"the edge reached later", "\r" + std::string(70, 'x'), false, "0123456789", false, 10},
      {"a name drawn from a certain column", "\r" + std::string(70, 'x'), false,
       std::string("\b\b\b\b\b\b\b\b\b\b", 10), true, 10},
      {"already waiting at the edge", "\r" + std::string(80, 'x'), false, "y", false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new console for each case, because what is known of the column carries over from one
    // output to the next.
    platform::Terminal terminal{platform::NoTerminal{}};
    platform::TerminalScreen screen(terminal);
    Console console(screen, terminal);
    console.StartUp();
    console.NoteOutput(c.before, c.beforeDrawn);
    EXPECT_EQ(console.RowFilledAt(c.text, c.allDrawn), c.filled);
  }
  // Sent on to the next row there: the cursor at its start, on the bottom row too.
  platform::Terminal terminal{platform::NoTerminal{}};
  platform::TerminalScreen screen(terminal);
  Console console(screen, terminal);
  console.StartUp();
  const std::pair<std::uint8_t, std::uint8_t> rows[] = {{1, 2}, {25, 25}};  // filled, then at
  for (const auto& [filled, next] : rows) {
    console.GotoXY(1, filled);
    console.NoteOutput(std::string(80, 'x'));
    // The 80 bytes leave the cursor waiting in the last column; this call ends the wait and puts
    // it at column 1 of the next row. From row 25 there is no next row, so it stays on 25.
    console.NextRowSent();
    EXPECT_EQ(console.WhereX(), 1);
    EXPECT_EQ(console.WhereY(), next);
    console.NoteOutput("y");
    EXPECT_EQ(console.WhereX(), 2) << "no second wrap";
  }
}

}  // namespace

// A child's terminal stream done to a screen buffer with no terminal: characters through the
// fast console output vector in force, moves, erasing and row deletes in the child's colours,
// and the cursor report written back, however the stream is cut.
#include "platform/child_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/child_program.h"
#include "platform/console.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

namespace {

using platform::CellScreen;
using platform::ChildScreen;
using platform::Console;
using platform::TextCell;

// A screen full of '#' in 70h, the console's teletype as the vector, a pipe for the replies.
class ChildScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    for (std::uint8_t y = 1; y <= 25; ++y) {
      for (std::uint8_t x = 1; x <= 80; ++x) screen.Cell(x, y) = TextCell{'#', 0x70};
    }
    console.StartUp();
    ASSERT_GE(replies.fds[1], 0);
  }

  void Feed(const std::string& bytes) { child.Feed(bytes); }

  std::string Row(std::uint8_t y, std::uint8_t from, std::uint8_t to) const {
    std::string text;
    for (std::uint8_t x = from; x <= to; ++x)
      text += static_cast<char>(screen.Cell(x, y).character);
    return text;
  }
  std::string Replies() {
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = read(replies.fds[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  std::pair<int, int> Cursor() {
    std::uint8_t x = 0, y = 0;
    screen.QueryCursor(x, y);
    return {x, y};
  }

  platform::Terminal none{platform::NoTerminal{}};
  CellScreen screen{none};
  Console console{screen, none};
  platform::InterruptVector vector{&platform::TeletypeOutput, &console};
  struct Pipe {
    Pipe() {
      if (pipe2(fds, O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
      close(fds[0]);
      close(fds[1]);
    }
    int fds[2];
  } replies;
  ChildScreen child{screen, vector, replies.fds[1]};
};

TEST_F(ChildScreenTest, CharactersGoThroughTheVectorInForceAndMovesActOnTheScreen) {
  Feed("\x1b[3;5HAB");
  EXPECT_EQ(Row(3, 5, 6), "AB");
  EXPECT_EQ(Cursor(), std::make_pair(7, 3));
  // A sequence cut between reads, and UTF-8 drawn as its code page 437 byte.
  Feed("\x1b[");
  Feed("10;2");
  Feed("H\xE2\x95");
  Feed("\x94");
  EXPECT_EQ(screen.Cell(2, 10).character, 0xC9);
  struct Case {
    const char* name;
    std::string bytes;
    int x, y;
  };
  const Case moves[] = {
      {"home", "\x1b[H", 1, 1},
      {"up and left stop at the edge", "\x1b[5;5H\x1b[9A\x1b[99D", 1, 1},
      {"down and right stop at the edge", "\x1b[99B\x1b[200C", 80, 25},
      {"by counts, none given is one", "\x1b[10;10H\x1b[A\x1b[2D\x1b[3B\x1b[C", 9, 12},
      {"row and column of 0 are 1", "\x1b[0;0H", 1, 1},
  };
  for (const Case& c : moves) {
    Feed(c.bytes);
    EXPECT_EQ(Cursor(), std::make_pair(c.x, c.y)) << c.name;
  }
  // The vector is read anew for every character: another one now takes them.
  static std::string taken;
  vector = platform::InterruptVector{[](void*, std::uint8_t al) { taken += char(al); }, nullptr};
  Feed("xy\x1b[2;2Hz");
  EXPECT_EQ(taken, "xyz");
  EXPECT_EQ(screen.Cell(2, 2).character, '#');
}

TEST_F(ChildScreenTest, ErasingAndRowDeletesUseTheChildsColours) {
  struct Case {
    const char* name;
    std::string bytes;  // after the cursor is put at 40,12
    std::uint8_t attribute;
    // rows 11, 12, 13, columns 39..41 afterwards; the attribute of the blank at the cursor
    std::string above, row, below;
  };
  const Case cases[] = {
      {"to the end of the row, blue ground", "\x1b[44m\x1b[K", 0x17, "###", "#  ", "###"},
      {"to its start, bright red", "\x1b[1;31m\x1b[1K", 0x0C, "###", "  #", "###"},
      {"the whole row, reset", "\x1b[41m\x1b[0m\x1b[2K", 0x07, "###", "   ", "###"},
      {"to the end of the screen", "\x1b[J", 0x07, "###", "#  ", "   "},
      {"to its start", "\x1b[1J", 0x07, "   ", "  #", "###"},
      {"extended colours skipped", "\x1b[38;5;200;42m\x1b[2J", 0x27, "   ", "   ", "   "},
      {"bright ground", "\x1b[103m\x1b[2K", 0xE7, "###", "   ", "###"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint8_t y = 1; y <= 25; ++y) {
      for (std::uint8_t x = 1; x <= 80; ++x) screen.Cell(x, y) = TextCell{'#', 0x70};
    }
    Feed("\x1b[0m\x1b[12;40H" + c.bytes);
    EXPECT_EQ(Row(11, 39, 41), c.above);
    EXPECT_EQ(Row(12, 39, 41), c.row);
    EXPECT_EQ(Row(13, 39, 41), c.below);
    EXPECT_EQ(screen.Cell(40, 12).attribute, c.attribute);
  }
  // Two rows deleted at row 24: the last row moves up, the two at the bottom are blank.
  screen.Cell(1, 25) = TextCell{'L', 0x07};
  Feed("\x1b[0m\x1b[24;1H\x1b[2M");
  EXPECT_EQ(screen.Cell(1, 24).character, ' ');
  EXPECT_EQ(screen.Cell(1, 25).character, ' ');
  screen.Cell(1, 25) = TextCell{'L', 0x07};
  Feed("\x1b[24;1H\x1b[M");
  EXPECT_EQ(screen.Cell(1, 24).character, 'L');
}

TEST_F(ChildScreenTest, CursorReportsAreWrittenBack) {
  Feed("\x1b[7;33H\x1b[6n");
  EXPECT_EQ(Replies(), "\x1b[7;33R");
  Feed("ab\x1b[");
  Feed("6n\x1b[5n");  // only the cursor is answered
  EXPECT_EQ(Replies(), "\x1b[7;35R");
}

}  // namespace

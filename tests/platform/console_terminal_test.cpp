// The terminal layer on a real pseudo-terminal (key decoding, cursor reports, restoring the
// modes, drawing) and with no terminal at all. The console probe does the work.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"
#include "tests/platform/console_probe/console_script.h"
#include "tests/support/pty_session.h"

namespace {

using vyx_test::PtySession;

struct KeyCase {
  const char* name;
  std::string bytes;  // what the terminal sends
  std::string codes;  // what ReadKey gives, in hex
};

TEST(ConsoleTerminal, KeysDecodeToCharactersAndScanCodes) {
  const KeyCase cases[] = {
      {"Up, CSI", "\x1b[A", "00 48"},
      {"Down, SS3", "\x1bOB", "00 50"},
      {"Left", "\x1b[D", "00 4B"},
      {"Right, SS3", "\x1bOC", "00 4D"},
      {"Home, CSI H", "\x1b[H", "00 47"},
      {"Home, 1~", "\x1b[1~", "00 47"},
      {"Home, SS3", "\x1bOH", "00 47"},
      {"End, CSI F", "\x1b[F", "00 4F"},
      {"End, 4~", "\x1b[4~", "00 4F"},
      {"Delete", "\x1b[3~", "00 53"},
      {"Up with Ctrl", "\x1b[1;5A", "00 48"},
      {"unknown sequence passed over", "\x1b[200~q", "71"},
      {"Enter", "\r", "0D"},
      {"line feed", "\n", "0A"},
      {"letter", "a", "61"},
      {"Escape alone", "\x1b", "1B"},
      {"Escape, then a key at once", "\x1bx", "1B 78"},
      {"Backspace key", "\x7f", "08"},
  };
  int total = 0;
  std::string expected = "keys:";
  for (const KeyCase& c : cases) {
    total += static_cast<int>((std::string(c.codes).size() + 1) / 3);
    expected += std::string(" ") + c.codes;
  }
  PtySession session(CONSOLE_PROBE, {"keys", std::to_string(total)});
  ASSERT_TRUE(session.WaitForText("ready")) << session.ScreenText();
  int read = 0;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    session.SendKeys(c.bytes);
    read += static_cast<int>((std::string(c.codes).size() + 1) / 3);
    // One case at a time: a lone Escape is told apart by the pause after it.
    ASSERT_TRUE(session.WaitForText("read " + std::to_string(read) + ".")) << session.ScreenText();
  }
  ASSERT_TRUE(session.WaitForText("keys:")) << session.ScreenText();
  EXPECT_EQ(session.ScreenRow(3) + session.ScreenRow(4), expected);  // wrapped at 80
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(ConsoleTerminal, KeysTypedDuringACursorQueryAreKept) {
  PtySession session(CONSOLE_PROBE, {"query"});
  ASSERT_TRUE(session.WaitForText("ready")) << session.ScreenText();
  session.SendKeys("xy");  // queued before the probe asks; the report comes after them
  ASSERT_TRUE(session.WaitForText("keys:")) << session.ScreenText();
  EXPECT_EQ(session.ScreenRow(2), "cursor 1,2");
  EXPECT_EQ(session.ScreenRow(3), "keys: 78 79");
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(ConsoleTerminal, CursorQueryWithoutAnswerFailsAndKeepsTheKeys) {
  PtySession session(CONSOLE_PROBE, {"query"});
  session.SetAnswerCursorRequests(false);
  ASSERT_TRUE(session.WaitForText("ready")) << session.ScreenText();
  session.SendKeys("\x1b[Bz");
  ASSERT_TRUE(session.WaitForText("keys:")) << session.ScreenText();
  EXPECT_EQ(session.ScreenRow(2), "no cursor");
  EXPECT_EQ(session.ScreenRow(3), "keys: 00 50");
  EXPECT_EQ(session.WaitForExit(), 0);
}

bool IsCooked(const termios& modes) {
  return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_iflag & ICRNL);
}

TEST(ConsoleTerminal, ModesAndColoursAreRestoredOnEveryWayOut) {
  struct Case {
    const char* name;
    std::string key;
    int exitCode;
  };
  const Case cases[] = {{"end of program", "k", 3}, {"Ctrl-C", "\x03", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(CONSOLE_PROBE, {"restore"});
    ASSERT_TRUE(session.WaitForText("raw with signals")) << session.ScreenText();
    termios modes;
    ASSERT_TRUE(session.GetTermios(modes));
    EXPECT_FALSE(IsCooked(modes));
    session.SendKeys(c.key);
    EXPECT_EQ(session.WaitForExit(), c.exitCode);
    ASSERT_TRUE(session.GetTermios(modes));
    EXPECT_TRUE(IsCooked(modes));
    const std::string& t = session.Transcript();
    EXPECT_GT(t.rfind("\x1b[0m"), t.rfind("\x1b[31m"));
  }
}

TEST(ConsoleTerminal, TerminalScreenDrawsWithColoursAndScrolls) {
  PtySession session(CONSOLE_PROBE, {"screen"});
  ASSERT_TRUE(session.WaitForText("done")) << session.ScreenText();
  // "Hi" went to row 2 and moved up with the scroll from the bottom row.
  EXPECT_EQ(session.ScreenRow(1), "  Hi");
  const vyx_test::PtyCell h = session.Cell(3, 1);
  EXPECT_EQ(h.text, "H");
  EXPECT_EQ(h.DosForeground(), 14);
  EXPECT_EQ(h.DosBackground(), 1);
  EXPECT_EQ(session.Cell(5, 1).DosBackground(), 0);  // cleared in light grey on black
  EXPECT_EQ(session.ScreenRow(24), "bottom");
  EXPECT_EQ(session.ScreenRow(25), "");
  // The cursor after "Hi" came from the terminal's report.
  EXPECT_EQ(session.ScreenRow(10), "at 5,2 wide 80x25");
  EXPECT_EQ(session.Cell(1, 10).DosForeground(), 7);
  EXPECT_EQ(session.Cell(1, 10).DosBackground(), 0);
  EXPECT_EQ(session.ScreenRow(11), "abc");
  EXPECT_EQ(session.CursorX(), 5);
  EXPECT_EQ(session.CursorY(), 12);
  session.SendKeys("\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(ConsoleTerminal, CellScreenShowsExactlyItsBuffer) {
  platform::Terminal none{platform::NoTerminal{}};
  platform::CellScreen expected(none);
  platform::Console console(expected, none);
  console_probe::RunCellScript(expected, console);

  PtySession session(CONSOLE_PROBE, {"cells"});
  std::string mismatch;
  auto matches = [&] {
    for (std::uint8_t y = 1; y <= 25; ++y) {
      for (std::uint8_t x = 1; x <= 80; ++x) {
        const platform::TextCell want = expected.Cell(x, y);
        const vyx_test::PtyCell got = session.Cell(x, y);
        std::string glyph;
        platform::AppendUtf8(glyph,
                             want.character == 0 ? U' ' : platform::Cp437Glyph(want.character));
        if (got.text != glyph || got.DosForeground() != (want.attribute & 0x0F) ||
            got.DosBackground() != want.attribute >> 4) {
          mismatch = "cell " + std::to_string(x) + "," + std::to_string(y) + ": '" + got.text +
                     "' " + std::to_string(got.DosForeground()) + "/" +
                     std::to_string(got.DosBackground());
          return false;
        }
      }
    }
    std::uint8_t cx, cy;
    expected.QueryCursor(cx, cy);
    mismatch = "cursor";
    return session.CursorX() == cx && session.CursorY() == cy;
  };
  EXPECT_TRUE(session.WaitUntil(matches)) << mismatch << "\n" << session.ScreenText();
  // The script's window output is there (a check of the script itself).
  EXPECT_EQ(session.ScreenRow(21), "        Se");
  EXPECT_EQ(session.ScreenRow(22), "        green");
  session.SendKeys("\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(ConsoleTerminal, WithNoTerminalKeysAreEnterAndNothingIsWritten) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // a new session has no controlling terminal
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    execl(CONSOLE_PROBE, CONSOLE_PROBE, "none", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only the probe's own line: the console drew nothing anywhere, and its tracking followed.
  EXPECT_EQ(text, "present 0 keys 0D 0D 0D at 11,3\n");
}

}  // namespace

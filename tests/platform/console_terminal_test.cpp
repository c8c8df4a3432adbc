// The terminal layer on a real pseudo-terminal (key decoding, cursor reports, the modes and
// every way out, drawing) and with no terminal at all. The console probe does the work.
#include <fcntl.h>
#include <signal.h>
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
#include "tests/platform/terminal_watch.h"
#include "tests/support/pty_session.h"

namespace {

using vyxtest::PtySession;

using vyxtest::IsCooked;
using vyxtest::JobPid;
using vyxtest::ProcessState;
using vyxtest::WriteAsShell;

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
      // A character of more than one byte is one key: its code page 437 byte, or passed over.
      {"e acute, UTF-8", "\xC3\xA9", "82"},
      {"one half, UTF-8", "\xC2\xBD", "AB"},
      {"shade block, UTF-8", "\xE2\x96\x91", "B0"},
      {"euro sign: none, passed over", "\xE2\x82\xACq", "71"},
      {"emoji: none, passed over", "\xF0\x9F\x98\x80r", "72"},
      {"e acute, Latin-1", "\xE9", "82"},
      {"cut off, then a key", "\xE2\x96s", "73"},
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
    // Raw only while a key is read: each case waits for the next read to begin.
    ASSERT_TRUE(session.WaitForKeyRead()) << session.ScreenText();
    session.SendKeys(c.bytes);
    read += static_cast<int>((std::string(c.codes).size() + 1) / 3);
    // One case at a time: a lone Escape is told apart by the pause after it.
    ASSERT_TRUE(session.WaitForText("read " + std::to_string(read) + ".")) << session.ScreenText();
  }
  EXPECT_EQ(session.WaitForExit(), 0) << session.ScreenText();
  EXPECT_EQ(session.ScreenRow(3) + session.ScreenRow(4), expected);  // wrapped at 80
}

TEST(ConsoleTerminal, KeysTypedBeforeACursorQueryAreKept) {
  struct Case {
    const char* name;
    bool answered;
    std::string keys;
    std::string echo;  // what line mode showed of them while nothing read
    std::string cursor;
    std::string codes;
  };
  const Case cases[] = {
      {"answered", true, "xy", "xy", "cursor 3,2", "keys: 78 79"},
      {"not answered", false, "\x1b[Bz", "^[[Bz", "no cursor", "keys: 00 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(CONSOLE_PROBE, {"query"});
    session.SetAnswerCursorRequests(c.answered);
    ASSERT_TRUE(session.WaitForText("ready")) << session.ScreenText();
    session.SendKeys(c.keys);
    ASSERT_TRUE(session.WaitForText(c.echo)) << session.ScreenText();
    kill(session.Pid(), SIGUSR1);
    EXPECT_EQ(session.WaitForExit(), 0) << session.ScreenText();
    // The report came after the queued keys; they stay for the reads.
    EXPECT_EQ(session.ScreenRow(2), c.echo);
    EXPECT_EQ(session.ScreenRow(3), c.cursor);
    EXPECT_EQ(session.ScreenRow(4), c.codes);
  }
}

TEST(ConsoleTerminal, ModesAndColoursAreRestoredOnEveryWayOut) {
  struct Case {
    const char* name;
    const char* how;  // how the probe waits: reading a key, or passing keys through
    std::string key;  // sent while it waits; empty: a signal instead
    int signal;       // sent while it waits
    int exitCode;
  };
  const Case cases[] = {
      {"end of program", "pass", "n", 0, 3},
      {"run-time error", "pass", "e", 0, 7},
      {"uncaught exception", "pass", "t", 0, 128 + SIGABRT},
      {"Ctrl-C", "key", "\x03", 0, 255},
      {"SIGTERM", "key", "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", "pass", "", SIGHUP, 128 + SIGHUP},
      {"stop and continue", "key", "\x1a", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As a job of a shell, so that a stop can stop it.
    PtySession session(CONSOLE_PROBE, {"job", "fg", CONSOLE_PROBE, "ways", c.how});
    const pid_t pid = JobPid(session);
    ASSERT_GT(pid, 0) << session.ScreenText();
    // Left alone while it reads nothing; raw while it does.
    ASSERT_TRUE(session.WaitForText("idle line")) << session.ScreenText();
    ASSERT_TRUE(session.WaitForKeyRead()) << session.ScreenText();
    const std::string& t = session.Transcript();
    const std::string colour = "\x1b[31";
    auto coloursTakenBack = [&] { return t.rfind("\x1b[0m") > t.rfind(colour); };
    ASSERT_NE(t.find(colour), std::string::npos);
    if (!c.key.empty()) session.SendKeys(c.key);
    if (c.signal != 0) kill(pid, c.signal);
    termios modes;
    if (std::string(c.name) == "stop and continue") {
      ASSERT_TRUE(session.WaitUntil([&] { return ProcessState(pid) == 'T'; }));
      ASSERT_TRUE(session.GetTermios(modes));
      EXPECT_TRUE(IsCooked(modes)) << "stopped with the modes of the program";
      session.Pump();
      EXPECT_TRUE(coloursTakenBack()) << "stopped with the colours of the program";
      // A shell that leaves the terminal in line mode after fg, and writes its lines.
      ASSERT_TRUE(WriteAsShell(pid, "\r\n[1] + Stopped\r\n$ fg\r\n"));
      ASSERT_TRUE(session.WaitForText("$ fg")) << session.ScreenText();
      kill(pid, SIGCONT);
      ASSERT_TRUE(session.WaitForKeyRead()) << session.ScreenText();
      session.SendKeys("k");
      // The cursor was taken again from the terminal, below the shell's lines.
      ASSERT_TRUE(session.WaitForText("after at 1,8\n")) << session.ScreenText();
      EXPECT_EQ(session.ScreenRow(8), "after at 1,8") << session.ScreenText();
    }
    EXPECT_EQ(session.WaitForExit(), c.exitCode) << session.ScreenText();
    ASSERT_TRUE(session.GetTermios(modes));
    EXPECT_TRUE(IsCooked(modes));
    EXPECT_TRUE(coloursTakenBack());
  }
}

TEST(ConsoleTerminal, TerminalScreenDrawsWithColoursAndScrolls) {
  PtySession session(CONSOLE_PROBE, {"screen"});
  ASSERT_TRUE(session.WaitForText("done")) << session.ScreenText();
  // "Hi" went to row 2 and moved up with the scroll from the bottom row.
  EXPECT_EQ(session.ScreenRow(1), "  Hi");
  const vyxtest::PtyCell h = session.Cell(3, 1);
  EXPECT_EQ(h.text, "H");
  EXPECT_EQ(h.DosForeground(), 14);
  EXPECT_EQ(h.DosBackground(), 1);
  // Cleared before the program chose colours: in the terminal's own.
  EXPECT_EQ(session.Cell(5, 1).DosBackground(), -1);
  EXPECT_EQ(session.ScreenRow(24), "bottom");
  EXPECT_EQ(session.ScreenRow(25), "");
  // The cursor after "Hi" is where the console drew it.
  EXPECT_EQ(session.ScreenRow(10), "at 5,2 wide 80x25");
  EXPECT_EQ(session.Cell(1, 10).DosForeground(), 7);
  EXPECT_EQ(session.Cell(1, 10).DosBackground(), 0);
  EXPECT_EQ(session.ScreenRow(11), "abc");
  EXPECT_EQ(session.CursorX(), 5);
  EXPECT_EQ(session.CursorY(), 12);
  ASSERT_TRUE(session.WaitForKeyRead()) << session.ScreenText();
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
        const vyxtest::PtyCell got = session.Cell(x, y);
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
  ASSERT_TRUE(session.WaitForKeyRead()) << session.ScreenText();
  session.SendKeys("\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(ConsoleTerminal, MovesAndColoursAreSentOnlyWhenTheyChange) {
  for (const char* mode : {"cells", "screen"}) {
    SCOPED_TRACE(mode);
    PtySession session(CONSOLE_PROBE, {mode});
    ASSERT_TRUE(session.WaitForKeyRead()) << session.ScreenText();
    session.SendKeys("\r");
    EXPECT_EQ(session.WaitForExit(), 0);
    EXPECT_EQ(vyxtest::NeedlessSequences(session.Transcript()), std::vector<std::string>{});
  }
}

TEST(ConsoleTerminal, StandardOutputIsCountedInColumnsAsTheTerminalDrawsIt) {
  // Every code page 437 byte, the ones that act, a row filled to its last column: where the
  // console has the cursor when the terminal does not answer is where the terminal put it.
  PtySession session(CONSOLE_PROBE, {"track"});
  ASSERT_TRUE(session.WaitForText("\u2591")) << session.ScreenText();
  ASSERT_TRUE(session.WaitForKeyRead()) << session.ScreenText();
  const std::string drawn =
      std::to_string(session.CursorX()) + "," + std::to_string(session.CursorY());
  session.SetAnswerCursorRequests(false);
  session.SendKeys("k");
  ASSERT_TRUE(session.WaitForText("tracked")) << session.ScreenText();
  EXPECT_NE(session.ScreenText().find("tracked " + drawn), std::string::npos)
      << session.ScreenText();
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

// The pseudo-terminal harness itself, against a shell: every screen test of the project
// relies on what it reports.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/pty_session.h"

namespace {

using vyxtest::PtyOptions;
using vyxtest::PtySession;

// The octal bytes 342 226 223 are the UTF-8 form of U+2593, so the third row holds six glyphs in
// eight bytes. The blanks after "two" come after the colour reset, and ScreenRow leaves them out.
TEST(PtyHarness, ShowsTextRowsCellsAndExitCode) {
  PtySession session(
      "/bin/sh",
      {"-c", "printf 'one\\r\\n\\033[31;44mtwo\\033[0m  \\r\\nthree\\342\\226\\223'; exit 7"});
  EXPECT_EQ(session.WaitForExit(), 7);
  EXPECT_EQ(session.ScreenRow(1), "one");
  EXPECT_EQ(session.ScreenRow(2), "two");
  EXPECT_EQ(session.ScreenRow(3), "three\u2593");
  const vyxtest::PtyCell t = session.Cell(1, 2);
  EXPECT_EQ(t.text, "t");
  EXPECT_EQ(t.foreground, 1);
  // ANSI numbers red 1 and blue 4 while the DOS palette has them the other way round, so 31;44
  // reads back as 4 on 1.
  EXPECT_EQ(t.DosForeground(), 4);
  EXPECT_EQ(t.background, 4);
  EXPECT_EQ(t.DosBackground(), 1);
  // Column 4 is the first blank after the reset; -1 stands for the terminal's own colour.
  EXPECT_EQ(session.Cell(4, 2).foreground, -1);
  EXPECT_EQ(session.CursorX(), 7);
  EXPECT_EQ(session.CursorY(), 3);
  EXPECT_NE(session.Transcript().find("\x1b[31;44m"), std::string::npos);
}

TEST(PtyHarness, ACharacterCutBetweenTwoReadsShowsWhole) {
  // The shell writes the first byte of a block character, waits for a line, writes the rest.
  PtySession session("/bin/sh",
                     {"-c", "stty raw -echo; printf 'a\\342'; read x; printf '\\226\\223b'"});
  // The transcript holds raw bytes, so it can show the lone E2 that the screen cannot draw yet.
  // Without this wait both halves could arrive in one read and the cut would not be tested.
  ASSERT_TRUE(session.WaitUntil([&] {
    return session.Transcript().find("a\xE2") != std::string::npos;
  })) << session.ScreenText();
  // A line feed, not a carriage return: raw mode no longer translates CR, and the shell's read
  // ends only at LF.
  session.SendKeys("\n");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.ScreenRow(1), "a\u2593b");
}

TEST(PtyHarness, AnswersCursorRequestsAndPassesKeys) {
  // The shell reads the report and one typed line, then shows both.
  PtySession session(
      "/bin/sh", {"-c",
                  "stty raw -echo; printf '\\033[5;9H\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null);"
                  " stty sane; printf '\\r\\nready\\r\\n'; read k; printf 'got %s|%s\\r\\n' \"$k\" "
                  "\"$(printf %s \"$r\" | tr -d '\\033')\""});
  // The report ESC [ 5 ; 9 R is exactly the six bytes dd takes. Keys must wait for "ready", which
  // follows stty sane: from then on CR becomes LF again and ends the shell's read.
  ASSERT_TRUE(session.WaitForText("ready")) << session.ScreenText();
  session.SendKeys("abc\r");
  // The report gives the row before the column, and tr has removed its ESC so that it shows as
  // text.
  ASSERT_TRUE(session.WaitForText("got abc|[5;9R")) << session.ScreenText();
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(PtyHarness, TerminalSizeEnvironmentDirectoryAndRedirectedOutput) {
  const std::string out = testing::TempDir() + "pty_harness_out.txt";
  PtyOptions options;
  options.environment = {"VYX_PROBE=seen"};
  options.workingDirectory = "/";
  options.stdoutPath = out;
  // Standard output goes to the file here, so the size is sent to standard error, which still
  // shows on the terminal.
  PtySession session("/bin/sh", {"-c", "stty size >&2; echo $VYX_PROBE; pwd"}, options);
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.ScreenRow(1), "25 80");
  // Read only after the exit, when the shell has written all of its output.
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "seen\n/\n");
}

TEST(PtyHarness, ReportsSignalsAndTimeouts) {
  PtySession session("/bin/sh", {"-c", "echo waiting; read x"});
  ASSERT_TRUE(session.WaitForText("waiting"));
  EXPECT_FALSE(session.WaitForText("never", std::chrono::milliseconds(100)));
  // Running out of time gives -1 and leaves the child running, so the same session can still be
  // sent a key and waited for again.
  EXPECT_EQ(session.WaitForExit(std::chrono::milliseconds(50)), -1);
  session.SendKeys("\x03");  // Ctrl-C: the line discipline raises SIGINT
  EXPECT_EQ(session.WaitForExit(), 128 + 2);
}

TEST(PtyHarness, ProgramThatCannotStartExitsWith127) {
  // The session is still created when the program cannot be run; the failure shows only as exit
  // code 127 and a message on the screen.
  PtySession session("/nonexistent/program", {});
  EXPECT_EQ(session.WaitForExit(), 127);
  EXPECT_NE(session.ScreenText().find("cannot start"), std::string::npos);
}

}  // namespace

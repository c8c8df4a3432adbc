// A program run on a pseudo-terminal of its own, its output read through a terminal emulator.
//
// The child gets the pty as controlling terminal and as standard input, output and error
// (standard output may go to a file instead). Everything it writes is fed to the emulator, and
// its cursor reports requests (DSR) are answered from the emulator's cursor, as a real terminal
// would. Tests look at the emulated screen: rows, cells with colours, the cursor.
//
// Waiting never sleeps a fixed time: every Wait call polls the pty until its condition holds or
// its deadline passes. Output is only taken in while a Wait call (or Pump) runs, so cursor
// reports are answered only then: while the child runs, a test should be inside a Wait call.
//
// Coordinates count from 1 (columns 1..80, rows 1..25), as on the PC screen.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vyxtest {

struct PtyOptions {
  std::vector<std::string> environment;  // NAME=VALUE, added to or replacing the test's own
  std::string workingDirectory;          // empty: the test's own
  std::string stdoutPath;                // non-empty: the child's standard output goes there
  int columns = 80;
  int rows = 25;
  bool answerCursorRequests = true;  // false: DSR requests go unanswered
};

struct PtyCell {
  std::string text;    // UTF-8 of the cell's character; " " for an empty cell
  char32_t character;  // first code point; ' ' for an empty cell
  int foreground;      // ANSI palette index 0..15 (1 = red, 4 = blue), -1 = terminal default
  int background;      // likewise
  // The same colours as PC text-mode colour numbers (1 = blue, 4 = red); -1 = default.
  int DosForeground() const;
  int DosBackground() const;
};

class PtySession {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{15000};

  // Starts `program` with argv[0] = program and then `arguments`. A failure to start is
  // reported as a test failure; the session then behaves as a child that exited with 127.
  PtySession(std::string program, std::vector<std::string> arguments, PtyOptions options = {});
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();  // kills the child (and its process group) if it still runs, reaps it

  pid_t Pid() const { return pid_; }

  // Bytes typed at the keyboard: "\r" is Enter, "\x1b[A" the Up key, "\x03" Ctrl-C.
  void SendKeys(std::string_view keys);

  // True once the screen shows `text` (UTF-8; a "\n" in it matches a row break), false at
  // the deadline or when the child has ended without showing it.
  bool WaitForText(std::string_view text, std::chrono::milliseconds deadline = kDefaultDeadline);
  // True once the child reads single keys: the terminal out of line mode, echo off. A program
  // shows its question before it leaves line mode, so a key sent on seeing the question may
  // still meet the line discipline, which echoes it; an answer waits for this first.
  bool WaitForKeyRead(std::chrono::milliseconds deadline = kDefaultDeadline);
  bool ReadsSingleKeys() const;  // the same condition, now
  // True once `condition` holds, checked after each arrival of output; false at the deadline,
  // or when the child has exited without it (checked once more after the exit, and until
  // then even when the pty has closed: the child's other files close after it).
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds deadline = kDefaultDeadline);
  // Waits for the child to end, taking in all it wrote. Its exit code; 128 + N when signal N
  // ended it; -1 when it still runs at the deadline.
  int WaitForExit(std::chrono::milliseconds deadline = kDefaultDeadline);
  bool Exited() const { return exited_; }

  // Takes in what has arrived, without waiting.
  void Pump();

  std::string ScreenRow(int row) const;  // the row's text, trailing blanks trimmed
  std::string ScreenText() const;        // every row, joined by "\n" (for failure messages)
  PtyCell Cell(int x, int y) const;
  int CursorX() const;
  int CursorY() const;
  const std::string& Transcript() const { return transcript_; }  // raw bytes received

  void SetAnswerCursorRequests(bool answer) { answerCursorRequests_ = answer; }
  // The pty's current terminal modes (readable also after the child has ended).
  bool GetTermios(termios& modes) const;

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

 private:
  static void OnTerminalOutput(const char* bytes, std::size_t length, void* user);
  enum class ReadResult { kData, kNothing, kClosed };
  // Waits up to `timeout` for output and takes in all that is there. kClosed once nothing more
  // can come (the pty is closed on the child's side).
  ReadResult ReadAvailable(std::chrono::milliseconds timeout);
  void Drain();
  bool Reap(bool block);
  void WriteToMaster(std::string_view bytes);

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool hungUp_ = false;
  int exitCode_ = -1;
  int columns_;
  int rows_;
  bool answerCursorRequests_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string transcript_;
  // The first bytes of a UTF-8 character that a read cut off, held back until the rest comes:
  // the emulator shows a character split between two of its inputs as two unknown ones.
  std::string cutCharacter_;
};

}  // namespace vyxtest

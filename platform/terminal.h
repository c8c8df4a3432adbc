// The controlling terminal (/dev/tty): raw key input, VT100/xterm output, cursor reports.
// With no terminal, output is dropped, cursor queries fail and every key read gives Enter.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct NoTerminal {};

class Terminal {
 public:
  Terminal();  // opens /dev/tty and puts it in raw mode (signals kept); restored at every exit
  explicit Terminal(NoTerminal) {}  // none at all: for a screen kept only in memory
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  bool IsPresent() const { return fd_ >= 0; }
  // Columns and rows from the terminal; 80 x 25 when unknown.
  void Size(std::uint8_t& columns, std::uint8_t& rows) const;

  void WriteRaw(std::string_view bytes);   // control sequences and UTF-8, as they are
  void WriteCp437(std::string_view text);  // code page 437 characters drawn as Unicode

  // Asks the terminal for the cursor (DSR 6) with a short time limit. 1-based.
  bool QueryCursor(std::uint8_t& column, std::uint8_t& row);

  // One key: its character, or 0 and the scan code at the next read. Enter with no terminal.
  std::uint8_t ReadKey();

  // Puts the terminal back as it was found (mode, colours, cursor). Async-signal-safe: only
  // tcsetattr and write, so that the Ctrl-C path can run it.
  void Restore();

  // While a child runs on this terminal itself: its modes as they were found, and ours again
  // after it.
  void Suspend();
  void Resume();
  // While a child runs on a pseudo-terminal of ours: every key byte, Ctrl-C included, is the
  // child's, so no byte makes a signal here.
  void EnterPassThrough();
  void LeavePassThrough();
  int Descriptor() const { return fd_; }
  // The key bytes that are there (typed ahead, or arrived), taken without waiting.
  std::size_t TakeInput(char* buffer, std::size_t capacity);

 private:
  // The next input byte, from the queue or the terminal, waiting at most timeoutMs (-1: no
  // limit). -1 when none came.
  int NextByte(int timeoutMs);
  // Reads what the terminal has into the queue, waiting at most timeoutMs. False on timeout,
  // a full queue or a terminal gone.
  bool FillPending(int timeoutMs);
  void DropPending(std::uint8_t from, std::uint8_t count);
  // Decodes the rest of an escape sequence after ESC: the scan code, 0 when unknown.
  std::uint8_t ReadEscapeSequence(std::uint8_t introducer);

  int fd_ = -1;
  // Cursor queries that went unanswered in a row; past a few the terminal is taken not to
  // answer at all, and queries fail at once instead of waiting each time.
  std::uint8_t missedReports_ = 0;
  // Bytes read while waiting for a cursor report, and a pending scan code, for ReadKey.
  std::uint8_t pending_[64] = {};
  std::uint8_t pendingCount_ = 0;
  std::uint8_t scanCode_ = 0;
  bool hasScanCode_ = false;
  struct Saved;
  Saved* saved_ = nullptr;
};

}  // namespace platform

// The controlling terminal (/dev/tty): key input, VT100/xterm output, cursor reports.
//
// Its modes stay those of whoever runs the program (a shell, a pager) except while a key is
// read or the cursor is asked for: only then is it raw, and only from the foreground process
// group. A stop (Ctrl-Z) puts the modes and colours back before the program stops; a continue
// takes the raw modes up again if a read was under way. Every way out puts them back.
// With no terminal, output is dropped, cursor queries fail and every key read gives Enter.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/key_decoder.h"

namespace platform {

struct NoTerminal {};

class Terminal {
 public:
  Terminal();                       // opens /dev/tty; its modes are left as they are
  explicit Terminal(NoTerminal) {}  // none at all: for a screen kept only in memory
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  bool IsPresent() const { return fd_ >= 0; }
  // Whether descriptor fd is this very terminal (standard output on it, for instance).
  bool IsSameTerminal(int fd) const;
  // Columns and rows from the terminal; 80 x 25 when unknown.
  void Size(std::uint8_t& columns, std::uint8_t& rows) const;

  void WriteRaw(std::string_view bytes);   // control sequences and UTF-8, as they are
  void WriteCp437(std::string_view text);  // code page 437 characters drawn as Unicode
  // Colours were sent: the terminal's own ones are put back on the way out and at a stop.
  void NoteColoursSent() { coloursSent_ = 1; }

  // Asks the terminal for the cursor (DSR 6) with a short time limit. 1-based. Fails at once
  // from the background, where the program may not change the modes.
  bool QueryCursor(std::uint8_t& column, std::uint8_t& row);

  // One key: its character in code page 437 (a UTF-8 character is one key; one with no code
  // page 437 form is passed over), or 0 and the scan code at the next read. From the
  // background the program stops until it is in the foreground again. Enter with no
  // terminal.
  std::uint8_t ReadKey();

  // Puts the terminal's modes and colours back as they were found. Async-signal-safe (only
  // tcsetattr and write), so that every way out, signals included, can run it.
  void Restore();

  // How many times the program has gone on after a stop: whatever remembers what the
  // terminal shows (the cursor, the colours) must forget it when this changes.
  unsigned Continues() const { return static_cast<unsigned>(continues_); }

  // While a child runs on this terminal itself: the modes as the child would find them, and
  // ours again after it.
  void Suspend();
  void Resume();
  // While a child runs on a pseudo-terminal of ours: raw, and every key byte, Ctrl-C
  // included, is the child's, so no byte makes a signal here.
  void EnterPassThrough();
  void LeavePassThrough();
  int Descriptor() const { return fd_; }
  // The key bytes that are there (typed ahead, or arrived), taken without waiting.
  std::size_t TakeInput(char* buffer, std::size_t capacity);

  // What the program wants of the terminal's modes. kTheirs: as whoever runs it set them.
  enum Mode : sig_atomic_t { kTheirs, kRaw, kPassThrough };
  // A mode held for a scope, and the one before it put back at its end. A program that owns
  // the whole screen holds kRaw while it shows it, so that keys typed meanwhile are not echoed
  // over it but wait, as in the PC's keyboard buffer.
  class ModeScope;

 private:
  // SIGTSTP: modes and colours back, then the stop itself. SIGCONT: ours again.
  static void OnStop(int);
  static void OnContinue(int);
  // Both: the modes of ours again where a read is under way, and one more continue counted.
  void ReapplyModesAfterStop();

  // The modes wanted from now on; the previous wish, for LeaveMode. Signals held inside.
  Mode EnterMode(Mode mode);
  void LeaveMode(Mode previous);
  // With the signals held (or from a handler): our modes on the terminal when a mode of ours
  // is wanted and the program is in the foreground; theirs back.
  void ApplyMode();
  void PutBackModes();
  bool InForeground() const;
  // The key read's wait while in the background: stopped, as the terminal driver stops a
  // reader. False when no stop can come (an orphaned process group, the signal ignored).
  bool WaitForForeground();

  // Reads what the terminal has into the queue, waiting at most timeoutMs (-1: no limit).
  // False on timeout, a full queue or a terminal gone.
  bool FillPending(int timeoutMs);
  void DropPending(std::uint8_t from, std::uint8_t count);

  int fd_ = -1;
  // Cursor queries that went unanswered in a row; past a few the terminal is taken not to
  // answer at all, and queries fail at once instead of waiting each time.
  std::uint8_t missedReports_ = 0;
  // Bytes read while waiting for a cursor report, and a pending scan code, for ReadKey.
  std::uint8_t pending_[64] = {};
  std::uint8_t pendingCount_ = 0;
  std::uint8_t scanCode_ = 0;
  bool hasScanCode_ = false;
  // The keys of the queue's bytes, decoded as ReadKey takes them.
  KeyDecoder decoder_;
  Mode beforePassThrough_ = kTheirs;
  Mode beforeSuspend_ = kTheirs;

  // Read by the signal handlers; changed only with the signals held.
  volatile Mode wanted_ = kTheirs;
  volatile sig_atomic_t applied_ = 0;      // our modes are on the terminal, found_ holds theirs
  volatile sig_atomic_t coloursSent_ = 0;  // colours of ours are in force there
  volatile sig_atomic_t continues_ = 0;
  termios found_ = {};
};

// Leaves a mode on every way out of a scope.
class Terminal::ModeScope {
 public:
  ModeScope(Terminal& terminal, Mode mode)
      : terminal_(terminal), previous_(terminal.EnterMode(mode)) {}
  ~ModeScope() { terminal_.LeaveMode(previous_); }
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;

 private:
  Terminal& terminal_;
  Mode previous_;
};

}  // namespace platform

// What the terminal tests look at besides the screen: the modes of the pty, the state of a
// process, a shell's part in job control, and the terminal stream itself.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"

namespace vyxtest {

// The line mode a shell leaves the terminal in.
inline bool IsCooked(const termios& modes) {
  return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_iflag & ICRNL);
}

// The terminal modes a pseudo-terminal starts with, as the sessions get theirs.
inline termios FreshPtyModes() {
  termios modes{};
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(tcgetattr(slave, &modes), 0);
  close(slave);
  close(master);
  return modes;
}

inline void ExpectSameModes(const termios& want, const termios& got) {
  EXPECT_EQ(got.c_iflag, want.c_iflag);
  EXPECT_EQ(got.c_oflag, want.c_oflag);
  EXPECT_EQ(got.c_cflag, want.c_cflag);
  EXPECT_EQ(got.c_lflag, want.c_lflag);
  EXPECT_EQ(std::memcmp(got.c_cc, want.c_cc, sizeof want.c_cc), 0);
}

// Signals that someone else may send and whose default action ends a program, besides those
// of the keyboard and of a shell's kill; and how a run ends by each: as the signal itself,
// except where a sanitizer's own handler for a fault takes it and aborts.
struct EndingSignal {
  const char* name;
  int number;
};
inline std::vector<EndingSignal> OtherEndingSignals() {
  return {{"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},         {"SIGALRM", SIGALRM},
          {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM},     {"SIGPROF", SIGPROF},
          {"SIGIO", SIGIO},     {"SIGRTMIN+3", SIGRTMIN + 3}, {"SIGSEGV", SIGSEGV},
          {"SIGBUS", SIGBUS}};
}
inline bool EndedBy(int exitCode, int s) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer reports the fault and ends with its own exit code, or aborts.
  if (s == SIGSEGV || s == SIGBUS) return exitCode == 1 || exitCode == 128 + SIGABRT;
#endif
  return exitCode == 128 + s;
}
// The state letter of a process: 'T' when it is stopped.
inline char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// A program that the probe runs as a shell's job: its pid, from the line the probe shows first.
inline pid_t JobPid(vyxtest::PtySession& session) {
  if (!session.WaitForText("job ")) return -1;
  return static_cast<pid_t>(std::stoi(session.ScreenRow(1).substr(4)));
}

// The terminal of process pid, opened from outside as a shell has it.
inline int OpenTerminalOf(pid_t pid) {
  return open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
}

// Text on that terminal from someone else, as a shell writes its job messages.
inline bool WriteAsShell(pid_t pid, const std::string& text) {
  const int fd = OpenTerminalOf(pid);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Modes set on that terminal from someone else: a shell between jobs, a pager.
inline bool SetModesAsShell(pid_t pid, const termios& modes) {
  const int fd = OpenTerminalOf(pid);
  if (fd < 0) return false;
  const bool set = tcsetattr(fd, TCSANOW, &modes) == 0;
  close(fd);
  return set;
}

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The control sequences of a terminal stream that a writer which knows the terminal would not
// have sent: a cursor move to where the cursor already is, the same colours twice in a row.
// Exempt are the moves made from a place the writer cannot know: the first one, on a terminal
// it has just opened, and the move to the start of the row by a count larger than any row
// ("CSI 999 D"), after text that it did not draw.
inline std::vector<std::string> NeedlessSequences(const std::string& stream) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermState* state = vterm_obtain_state(vt);
  vterm_state_reset(state, 1);
  std::vector<std::string> needless;
  std::string lastColours;
  bool firstMove = true;
  std::size_t i = 0;
  while (i < stream.size()) {
    if (stream.compare(i, 2, "\x1b[") != 0) {
      std::size_t next = stream.find("\x1b[", i + 1);
      if (next == std::string::npos) next = stream.size();
      vterm_input_write(vt, stream.data() + i, next - i);
      i = next;
      continue;
    }
    std::size_t end = i + 2;
    while (end < stream.size() && (stream[end] < 0x40 || stream[end] > 0x7E)) ++end;
    if (end >= stream.size()) break;
    const std::string sequence = stream.substr(i, end + 1 - i);
    const char final = stream[end];
    VTermPos before, after;
    vterm_state_get_cursorpos(state, &before);
    vterm_input_write(vt, sequence.data(), sequence.size());
    vterm_state_get_cursorpos(state, &after);
    const bool move = std::strchr("ABCDH", final) != nullptr && sequence != "\x1b[999D";
    if (move && !firstMove && before.row == after.row && before.col == after.col) {
      needless.push_back("move " + sequence.substr(1));
    }
    if (move) firstMove = false;
    if (final == 'm') {
      if (sequence == lastColours) needless.push_back("colours " + sequence.substr(1));
      lastColours = sequence;
    }
    i = end + 1;
  }
  vterm_free(vt);
  return needless;
}

}  // namespace vyxtest

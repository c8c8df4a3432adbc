// Drives the terminal and the console on whatever terminal it runs on, for the console tests:
// they start it on a pseudo-terminal (or on none) and read what it shows.
//
//   console_probe keys N        reads N keys and shows their codes
//   console_probe query         at SIGUSR1, asks for the cursor, then reads two keys
//   console_probe ways key|pass shows whether the terminal is raw while idle, then reads a key
//                               (and shows the cursor) or passes keys through as for a child:
//                               n ends, e is a run-time error, t an uncaught exception
//   console_probe screen        console operations on the terminal itself
//   console_probe cells         the cell script on a screen buffer
//   console_probe track         code page 437 text on standard output, then after a key the
//                               cursor as the console has it
//   console_probe none          the console with no terminal: codes on standard output
//   console_probe job fg|bg|shell PROGRAM ARGS...
//                               runs PROGRAM as a shell runs a job, in the foreground or in
//                               the background of the terminal; shell: in the foreground, and
//                               at each stop the terminal taken back in line mode until "fg"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/screen_device.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "tests/platform/console_probe/console_script.h"

namespace {

std::string Hex(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

void Say(platform::Terminal& terminal, const std::string& line) {
  terminal.WriteRaw(line + "\r\n");
}

int Keys(platform::Terminal& terminal, int count) {
  Say(terminal, "ready");
  std::string codes = "keys:";
  for (int i = 0; i < count; ++i) {
    codes += ' ' + Hex(terminal.ReadKey());
    terminal.WriteRaw("\rread " + std::to_string(i + 1) + ".");
  }
  Say(terminal, "");
  Say(terminal, codes);
  return 0;
}

int Query(platform::Terminal& terminal) {
  // The test types its keys first and then says when to ask: they are queued by then.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  Say(terminal, "ready");
  int s = 0;
  sigwait(&usr1, &s);
  std::uint8_t column = 0, row = 0;
  if (terminal.QueryCursor(column, row)) {
    Say(terminal, "\r\ncursor " + std::to_string(column) + "," + std::to_string(row));
  } else {
    Say(terminal, "\r\nno cursor");
  }
  std::string codes = "keys:";
  codes += ' ' + Hex(terminal.ReadKey());
  codes += ' ' + Hex(terminal.ReadKey());
  Say(terminal, codes);
  return 0;
}

bool TerminalIsRaw() {
  termios modes;
  const int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  const bool known = tcgetattr(fd, &modes) == 0;
  close(fd);
  return known && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

int WaysOut(platform::Terminal& terminal, const std::string& how) {
  platform::TerminalScreen screen(terminal);
  platform::Console console(screen, terminal);
  console.StartUp();
  console.TextColor(4);  // colours that every way out must take back
  console.Write(std::string("\r\nidle ") + (TerminalIsRaw() ? "raw" : "line") + "\r\n");
  if (how == "key") {
    console.Write("reading\r\n");
    console.ReadKey();
    const std::uint8_t x = console.WhereX(), y = console.WhereY();
    console.Write("after at " + std::to_string(x) + "," + std::to_string(y) + "\r\n");
    platform::EndProgram(3);
  }
  terminal.EnterPassThrough();
  console.Write("passing\r\n");
  for (;;) {
    pollfd p = {terminal.Descriptor(), POLLIN, 0};
    poll(&p, 1, -1);
    char key = 0;
    if (terminal.TakeInput(&key, 1) != 1) continue;
    if (key == 'n') platform::EndProgram(3);
    if (key == 'e') platform::RunError(7);
    if (key == 't') throw std::bad_alloc();
  }
}

int Screen(platform::Terminal& terminal) {
  platform::TerminalScreen screen(terminal);
  platform::Console console(screen, terminal);
  console.StartUp();
  console.ClrScr();
  console.TextColor(14);
  console.TextBackground(1);
  console.GotoXY(3, 2);
  console.Write("Hi");
  const std::uint8_t x = console.WhereX(), y = console.WhereY();
  console.TextColor(7);
  console.TextBackground(0);
  console.GotoXY(1, 25);
  console.Write("bottom\r\n");  // scrolls the whole screen up one row
  console.GotoXY(1, 10);
  console.Write("at " + std::to_string(x) + "," + std::to_string(y) + " wide " +
                std::to_string(screen.Width()) + "x" + std::to_string(screen.Height()));
  console.GotoXY(1, 11);
  console.Write("abcdef");
  console.GotoXY(4, 11);
  console.ClrEol();
  console.GotoXY(1, 12);
  console.Write("done");
  console.ReadKey();
  return 0;
}

int Cells(platform::Terminal& terminal) {
  platform::CellScreen screen(terminal);
  platform::Console console(screen, terminal);
  console_probe::RunCellScript(screen, console);
  console.ReadKey();
  return 0;
}

int Track(platform::Terminal& terminal) {
  platform::TerminalScreen screen(terminal);
  platform::Console console(screen, terminal);
  platform::StdOutput out(STDOUT_FILENO);
  out.SetConsole(&console);
  console.StartUp();
  console.ClrScr();
  // Every byte but the five that act, each one glyph; then those that act, and a full row.
  std::string text;
  for (int b = 0; b < 256; ++b) {
    if (b != '\a' && b != '\b' && b != '\t' && b != '\n' && b != '\r') {
      text += static_cast<char>(b);
    }
  }
  out.Write(text);
  out.Write("\tA\bB\r\n\a" + std::string(80, '\xDB') + "x\t\r\n\t\t\xB0");
  console.ReadKey();
  const std::uint8_t x = console.WhereX(), y = console.WhereY();
  out.Write("\r\ntracked " + std::to_string(x) + "," + std::to_string(y));
  return 0;
}

// At a stop of the job: the terminal taken back, in line mode, "Stopped" and a prompt, and a
// line read there (the test types fg and Enter), as an interactive shell does.
void TakeBackUntilFg(int tty, const std::function<void(const std::string&)>& say) {
  tcsetpgrp(tty, getpgrp());
  termios modes;
  if (tcgetattr(tty, &modes) == 0) {
    modes.c_lflag |= ICANON | ECHO | ISIG;
    modes.c_iflag |= ICRNL;
    tcsetattr(tty, TCSANOW, &modes);
  }
  say("[1] + Stopped");
  [[maybe_unused]] const ssize_t n = write(tty, "$ ", 2);
  char c = 0;
  while (read(tty, &c, 1) == 1 && c != '\n') {
  }
}

// A job as a shell with job control runs one: in a process group of its own, in the
// foreground of the terminal or in its background, the shell its parent in the same session
// (so that a stop stops it). A job in the background that stops is brought to the foreground,
// as by fg; one in the foreground that stops is left to the test, or with `shell` taken back
// until the test types fg.
int Job(const std::string& how, char** argv) {
  const bool foreground = how != "bg";
  const bool shell = how == "shell";
  // Nothing of the terminal layer here, whose own exit would put modes back.
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  auto say = [&](const std::string& line) {
    const std::string text = line + "\r\n";
    [[maybe_unused]] const ssize_t n = write(tty, text.data(), text.size());
  };
  int go[2];
  if (pipe(go) != 0) return 126;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    close(go[1]);
    char byte;
    [[maybe_unused]] const ssize_t n = read(go[0], &byte, 1);  // until the group is set up
    execv(argv[0], argv);
    _exit(127);
  }
  setpgid(pid, pid);
  signal(SIGTTOU, SIG_IGN);  // the terminal changes hands from here, whoever has it
  say("job " + std::to_string(pid));
  if (foreground) tcsetpgrp(tty, pid);
  close(go[1]);
  close(go[0]);
  int status = 0;
  while (waitpid(pid, &status, foreground && !shell ? 0 : WUNTRACED) == pid && WIFSTOPPED(status)) {
    if (shell) {
      TakeBackUntilFg(tty, say);
    } else {
      say("stopped by " + std::to_string(WSTOPSIG(status)));
    }
    tcsetpgrp(tty, pid);
    kill(-pid, SIGCONT);
  }
  tcsetpgrp(tty, getpgrp());
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  say("exit " + std::to_string(code));
  return code;
}

int None(platform::Terminal& terminal) {
  platform::TerminalScreen screen(terminal);
  platform::Console console(screen, terminal);
  console.StartUp();
  console.ClrScr();
  console.GotoXY(5, 3);
  console.Write("hidden");
  console.ClrEol();
  console.DelLine();
  std::string line = "present " + std::to_string(terminal.IsPresent()) + " keys";
  for (int i = 0; i < 3; ++i) line += ' ' + Hex(console.ReadKey());
  line += " at " + std::to_string(console.WhereX()) + "," + std::to_string(console.WhereY());
  line += "\n";
  [[maybe_unused]] auto n = write(STDOUT_FILENO, line.data(), line.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "job" && argc > 3) return Job(argv[2], argv + 3);
  platform::StartUpRuntime();
  platform::Terminal terminal;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keys" && argc > 2) return Keys(terminal, std::atoi(argv[2]));
  if (mode == "query") return Query(terminal);
  if (mode == "ways" && argc > 2) return WaysOut(terminal, argv[2]);
  if (mode == "track") return Track(terminal);
  if (mode == "screen") return Screen(terminal);
  if (mode == "cells") return Cells(terminal);
  if (mode == "none") return None(terminal);
  std::fprintf(stderr, "console_probe: unknown mode\n");
  return 2;
}

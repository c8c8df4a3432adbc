// Drives the terminal and the console on whatever terminal it runs on, for the console tests:
// they start it on a pseudo-terminal (or on none) and read what it shows.
//
//   console_probe keys N     reads N keys and shows their codes
//   console_probe query      once a key is waiting, asks for the cursor, then reads two keys
//   console_probe restore    shows whether the terminal is raw, ends after a key
//   console_probe screen     console operations on the terminal itself
//   console_probe cells      the cell script on a screen buffer
//   console_probe none       the console with no terminal: codes on standard output
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/screen_device.h"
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
  Say(terminal, "ready");
  // Wait, without reading, until typed keys are queued at the terminal.
  const int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  pollfd p = {fd, POLLIN, 0};
  poll(&p, 1, 10000);
  close(fd);
  std::uint8_t column = 0, row = 0;
  if (terminal.QueryCursor(column, row)) {
    Say(terminal, "cursor " + std::to_string(column) + "," + std::to_string(row));
  } else {
    Say(terminal, "no cursor");
  }
  std::string codes = "keys:";
  codes += ' ' + Hex(terminal.ReadKey());
  codes += ' ' + Hex(terminal.ReadKey());
  Say(terminal, codes);
  return 0;
}

int Restore(platform::Terminal& terminal) {
  termios modes;
  const int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  tcgetattr(fd, &modes);
  close(fd);
  const bool raw = (modes.c_lflag & (ICANON | ECHO)) == 0 && (modes.c_lflag & ISIG) != 0;
  terminal.WriteRaw("\x1b[31m");  // colours that the restore must take back
  Say(terminal, raw ? "raw with signals" : "not raw");
  terminal.ReadKey();
  platform::EndProgram(3);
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
  platform::StartUpRuntime();
  platform::Terminal terminal;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keys" && argc > 2) return Keys(terminal, std::atoi(argv[2]));
  if (mode == "query") return Query(terminal);
  if (mode == "restore") return Restore(terminal);
  if (mode == "screen") return Screen(terminal);
  if (mode == "cells") return Cells(terminal);
  if (mode == "none") return None(terminal);
  std::fprintf(stderr, "console_probe: unknown mode\n");
  return 2;
}

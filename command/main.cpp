// command: the command interpreter that COMSPEC names. "/C LINE" runs one command and ends.
#include <string>
#include <string_view>

#include "command/shell.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

constexpr std::string_view kHelp[] = {
    "command: the command interpreter that COMSPEC names",
    "",
    "Usage: command /C LINE      runs the one command LINE and ends",
    "",
    "LINE is one of:",
    "  COPY SOURCE [TARGET]      copies a file (into the current directory without TARGET)",
    "  DEL NAME, ERASE NAME      deletes files; * and ? match in the last component",
    "  DELTREE [/Y] NAME...      removes files and directories with all they hold (a link",
    "                            itself); without /Y it asks, a line on standard input",
    "  ECHO [ON | OFF | TEXT]    prints TEXT, or turns the echo of batch lines on or off",
    "  REM TEXT                  does nothing",
    "  NAME.BAT                  runs a batch file, one command a line (@ keeps a line",
    "                            from the echo)",
    "  NAME [TAIL]               runs a program by its DOS name: NAME.EXE, NAME.COM,",
    "                            NAME.BAT in that order, in the current directory, then in",
    "                            each directory of PATH (C:\\BIN;C:\\TOOLS)",
    "",
    "Exit status: 0 the command succeeded, 1 it failed or was not understood, 2 the",
    "working directory is on no DOS drive (nothing is done).",
};

}  // namespace

int main(int argc, char** argv) {
  platform::StartUpRuntime();
  platform::Dos dos(platform::DosSettings::FromEnvironment(), argc, argv);

  // Everything after /C is the command line; other switches before it change nothing here.
  bool found = false;
  std::string line;
  for (int i = 1; i <= dos.ParamCount(); ++i) {
    const platform::ShortString param = dos.ParamStr(i);
    if (found) {
      if (!line.empty()) line += ' ';
      line += param.view();
    } else if (param.size() >= 2 && param[0] == '/' && platform::UpCase(param[1]) == 'C') {
      found = true;
      line = param.view().substr(2);  // "/CCOPY ..." as well as "/C COPY ..."
    }
  }
  if (!found) {
    const platform::ShortString first = dos.ParamStr(1);
    if (dos.ParamCount() == 1 && (first.view() == "--help" || first.view() == "/?")) {
      for (const std::string_view text : kHelp) dos.Out().WriteLn(text);
      platform::EndProgram(0);
    }
    dos.Out().WriteLn("Usage: command /C LINE");
    platform::EndProgram(1);
  }
  // Relative names would reach some other directory: no command runs.
  dos.EndIfUnmapped();
  command::Shell shell{dos};
  platform::EndProgram(command::ExecuteLine(shell, line) ? 0 : 1);
}

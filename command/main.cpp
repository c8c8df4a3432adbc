// command: the command interpreter that COMSPEC names. "/C LINE" runs one command and ends.
#include <string>

#include "command/shell.h"
#include "platform/dos.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  platform::StartUpRuntime();
  platform::Dos dos(platform::DosSettings::FromEnvironment(), argc, argv);
  dos.EndIfUnmapped();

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
    dos.Out().WriteLn("Usage: command /C LINE");
    platform::EndProgram(1);
  }
  command::Shell shell{dos};
  platform::EndProgram(command::ExecuteLine(shell, line) ? 0 : 1);
}

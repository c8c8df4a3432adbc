// install: the package installer. It takes no parameters and asks no questions.
#include "installer/install_sequence.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  platform::StartUpRuntime();
  platform::Dos dos(platform::DosSettings::FromEnvironment(), argc, argv);
  dos.WarnIfUnmapped();
  platform::Terminal terminal;
  platform::CellScreen screen(terminal);
  platform::Console console(screen, terminal);
  console.StartUp();
  dos.AttachConsole(console);

  // The installer holds dos, console and screen by reference, so all three must outlive it.
  installer::Installer installer(dos, console, screen);
  installer::RunInstallation(installer);
  // RunInstallation returns no result, so the exit code is 0 even after a step has failed.
  platform::EndProgram(0);
}

// install: the package installer. It takes no parameters and asks no questions.
#include <utility>

#include "installer/install_sequence.h"
#include "installer/start_up.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  platform::StartUpRuntime();
  platform::DosSettings settings = platform::DosSettings::FromEnvironment();
  const bool driveCMapped = !settings.driveCByDefault && !settings.driveRoots['C' - 'A'].empty();
  platform::Dos dos(std::move(settings), argc, argv);
  platform::Terminal terminal;
  installer::EndUnlessInstallationMayStart(dos, driveCMapped, terminal);
  platform::CellScreen screen(terminal);
  platform::Console console(screen, terminal);
  console.StartUp();
  dos.AttachConsole(console);

  installer::Installer installer(dos, console, screen);
  installer::RunInstallation(installer);
  platform::EndProgram(0);
}

// The installer's main sequence and its steps. Every name and path is fixed; the outcome of no
// file, directory or child operation is looked at: a failure is passed over and the sequence
// goes on.
#pragma once

#include <string_view>

#include "installer/console_capture.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/screen_device.h"

namespace installer {

struct Installer {
  Installer(platform::Dos& d, platform::Console& c, platform::CellScreen& s)
      : dos(d), console(c), screen(s) {}

  platform::Dos& dos;
  platform::Console& console;
  platform::CellScreen& screen;  // the colour text screen memory
  ConsoleCapture capture;
};

// Everything from the cleared screen to the change into the installation directory. The
// caller ends the program (exit code 0).
void RunInstallation(Installer& in);

void UpdateAutoexec(Installer& in);
void RemoveOldTree(Installer& in);
void CreateDirectories(Installer& in);
bool DirectoryExists(platform::Dos& dos, std::string_view path);
// One run of the command interpreter that COMSPEC names, with the tail as it stands.
void RunCommand(Installer& in, std::string_view tail);

}  // namespace installer

// What the installer looks at before it changes anything. It acts on fixed paths of drive C:
// (it extends C:\AUTOEXEC.BAT and replaces C:\PELOXBBS), so it starts only on a drive C: it
// was given, from a working directory on a drive, on a terminal that holds its 80 x 25 screen.
#pragma once

#include "platform/dos.h"
#include "platform/terminal.h"

namespace installer {

// Returns when the installation may start. Otherwise ends the program: --help and --version
// print their text on standard output (exit code 0); a parameter, a drive C: that no
// DOS_DRIVE_C setting mapped, a working directory on no drive, or a terminal smaller than
// 80 x 25 say why on standard error (exit code 2).
void EndUnlessInstallationMayStart(platform::Dos& dos, bool driveCMapped,
                                   const platform::Terminal& terminal);

}  // namespace installer

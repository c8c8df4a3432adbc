#include "installer/start_up.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/runtime.h"
#include "platform/short_string.h"

namespace installer {
namespace {

constexpr int kRefused = 2;

constexpr std::string_view kUsage =
    "Usage: DOS_DRIVE_C=DIR install     (in the package directory; install --help tells more)";

constexpr std::string_view kHelp[] = {
    "INSTALL - the installer of the PELOX BBS package v2.00",
    "",
    "Usage: DOS_DRIVE_C=DIR install",
    "",
    "Run it in the package directory, the one that holds INSTALL.QV and INSTALL.DAT. It takes",
    "no parameters and asks no questions: it extends C:\\AUTOEXEC.BAT, replaces C:\\PELOXBBS",
    "with a new tree, extracts the package's archives into it through the command interpreter",
    "that COMSPEC names, deletes them, and leaves C:\\PELOXBBS current.",
    "",
    "DOS_DRIVE_C names the host directory that is drive C:. It must be set: without it drive C:",
    "would be the host's root, and the installer does not start. Nor does it start from a",
    "working directory on no DOS drive, or on a terminal smaller than 80 x 25.",
    "",
    "  --help     show this text",
    "  --version  show the version",
    "",
    "Exit status: 0 the installation ran to its end (a step that fails is passed over);",
    "2 it did not start.",
};

constexpr std::string_view kVersion = "INSTALL - PELOX BBS v2.00";

[[noreturn]] void Refuse(std::string_view why, bool withUsage) {
  std::string text(why);
  text += '\n';
  if (withUsage) {
    text += kUsage;
    text += '\n';
  }
  std::fputs(text.c_str(), stderr);
  platform::EndProgram(kRefused);
}

}  // namespace

void EndUnlessInstallationMayStart(platform::Dos& dos, bool driveCMapped,
                                   const platform::Terminal& terminal) {
  if (dos.ParamCount() > 0) {
    const platform::ShortString param = dos.ParamStr(1);
    const std::string_view first = param.view();
    if (dos.ParamCount() == 1 && (first == "--help" || first == "-h" || first == "/?")) {
      for (const std::string_view line : kHelp) dos.Out().WriteLn(line);
      platform::EndProgram(0);
    }
    if (dos.ParamCount() == 1 && first == "--version") {
      dos.Out().WriteLn(kVersion);
      platform::EndProgram(0);
    }
    // A mistyped option must not be taken for the go-ahead. Shown glyph by glyph, so that no
    // byte of it acts on the terminal.
    std::string why = "install: it takes no parameters: ";
    platform::AppendCp437GlyphsForTerminal(why, first);
    Refuse(why, true);
  }
  if (!driveCMapped) {
    Refuse("install: DOS_DRIVE_C is not set; drive C: would be the host's root directory", true);
  }
  // Relative names (INSTALL.QV, INSTALL.DAT) would resolve against some other directory.
  if (!dos.WorkingDirectoryMapped()) Refuse("The working directory is on no DOS drive.", false);
  // A smaller terminal scrolls the picture and lays the status lines over it.
  std::uint8_t columns = 0, rows = 0;
  terminal.Size(columns, rows);
  if (columns < 80 || rows < 25) {
    Refuse("INSTALL needs a terminal of at least 80 x 25; this one is " +
               std::to_string(columns) + " x " + std::to_string(rows),
           false);
  }
}

}  // namespace installer

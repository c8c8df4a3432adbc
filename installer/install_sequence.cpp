#include "installer/install_sequence.h"

#include "installer/screen_painting.h"
#include "platform/short_string.h"
#include "platform/terminal.h"

namespace installer {
namespace {

// Between the two 5-character ornaments, each framed by blanks; 32 characters in all.
constexpr std::string_view kMarkerLine = "REM .,:'\" aDDeD bY Orvane \"`:,. ";
static_assert(kMarkerLine.size() == 32);

constexpr std::string_view kCommandTails[] = {
    "/C COPY INSTALL.QV VYXO.EXE",
    "/C VYXO.EXE INSTALL.DAT",
    "/C VYXO.EXE PBBS.VYX C:\\PELOXBBS",
    "/C VYXO.EXE MENUS.VYX C:\\PELOXBBS\\MENUS",
    "/C VYXO.EXE MENUDATA.VYX C:\\PELOXBBS\\MENUDATA",
    "/C VYXO.EXE DATA.VYX C:\\PELOXBBS\\DATA",
    "/C DEL VYXO.EXE",
    "/C DEL PBBS.VYX",
    "/C DEL MENUS.VYX",
    "/C DEL MENUDATA.VYX",
    "/C DEL DATA.VYX",
};

}  // namespace

void RunInstallation(Installer& in) {
  platform::Console& console = in.console;
  // Keys typed while the screen is shown wait unseen for the next child, instead of being
  // echoed over the picture.
  platform::Terminal::ModeScope raw(console.Keyboard(), platform::Terminal::kRaw);
  console.ClrScr();
  ShowPicture(in.screen);
  console.TextBackground(3);
  WriteAt(console, 2, 1,
          "|#PELO|5X\xFA"
          "BBS v|82.00");
  WriteAt(console, 2, 2, "|^Installing To |%C:\\PELOXBBS|^...");
  UpdateAutoexec(in);
  RemoveOldTree(in);
  CreateDirectories(in);
  WriteAt(console, 2, 4, "Copying Files...");

  console.TextColor(15);
  console.TextBackground(0);
  console.Window(9, 21, 60, 22);
  CaptureConsole(in.capture, in.dos, console, 9, 21, 60, 22);
  console.ClrScr();
  // The installer's own handlers for Ctrl-C, Ctrl-Break, divide error and critical error give
  // way to the system's for the rest of the run; the capture is not among them.
  in.dos.SwapVectors();
  {
    // While captured, no key may end the program: between two children too, Ctrl-C is a key
    // for the next one.
    platform::Terminal::ModeScope keys(console.Keyboard(), platform::Terminal::kPassThrough);
    for (const std::string_view tail : kCommandTails) RunCommand(in, tail);
  }
  ReleaseConsole(in.capture, in.dos);

  console.Window(1, 1, 80, 25);
  console.TextBackground(0);
  console.ClrScr();
  in.dos.ChangeDirectory("c:\\peloxbbs");
  in.dos.TakeResult();
}

void UpdateAutoexec(Installer& in) {
  platform::Dos& dos = in.dos;
  platform::TextFile autoexec;
  dos.AppendText(autoexec, "C:\\AUTOEXEC.BAT");
  if (autoexec.file.IsOpen()) {
    dos.WriteTextLine(autoexec, "");
    dos.WriteTextLine(autoexec, kMarkerLine);
    dos.WriteTextLine(autoexec, "SET DSZLOG=C:\\PELOXBBS\\XFER");
    dos.WriteTextLine(autoexec, "SET PELOXBBS=C:\\PELOXBBS\\");
    dos.WriteTextLine(autoexec, kMarkerLine);
    dos.CloseText(autoexec);
  }
  dos.TakeResult();
}

void RemoveOldTree(Installer& in) {
  platform::Dos& dos = in.dos;
  WriteAt(in.console, 2, 3, "Creating Directorys ... ");
  platform::TextFile batch;
  dos.CreateText(batch, "C:\\CRAP.BAT");
  if (batch.file.IsOpen()) {
    dos.WriteTextLine(batch, "@echo off");
    dos.WriteTextLine(batch, "deltree /y c:\\peloxbbs");
    dos.CloseText(batch);
  }
  dos.TakeResult();
  WriteAt(in.console, 1, 5, " ");
  RunCommand(in, "/C C:\\CRAP.BAT");
  dos.DeleteFile("C:\\CRAP.BAT");
}

void CreateDirectories(Installer& in) {
  platform::Dos& dos = in.dos;
  if (DirectoryExists(dos, "C:\\PELOXBBS")) return;
  for (const std::string_view path :
       {"C:\\PELOXBBS", "c:\\peloxbbs\\menus", "c:\\peloxbbs\\menudata", "c:\\peloxbbs\\data"}) {
    dos.MakeDirectory(path);
  }
}

bool DirectoryExists(platform::Dos& dos, std::string_view path) {
  platform::ShortString name(path);
  while (!name.empty() && name.back() == '\\') name.PopBack();
  name += "\\.";
  return (dos.FileAttributes(name.view().substr(0, 79)) & platform::attr::kDirectory) != 0;
}

void RunCommand(Installer& in, std::string_view tail) {
  // Looked up anew for every run; a missing COMSPEC names nothing and the run does nothing.
  const platform::ShortString comspec = in.dos.Environment("COMSPEC");
  in.dos.RunProgram(comspec.view().substr(0, 79), tail.substr(0, 126));
}

}  // namespace installer

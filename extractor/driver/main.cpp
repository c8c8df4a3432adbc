// vyxo: the one-pass VYX extractor.
#include "extractor/driver/extractor.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  platform::StartUpRuntime();
  platform::Dos dos(platform::DosSettings::FromEnvironment(), argc, argv);
  platform::Terminal terminal;
  platform::TerminalScreen screen(terminal);
  platform::Console console(screen, terminal);
  console.StartUp();
  dos.Out().SetConsole(&console);

  // Holds references to dos and console, so both must outlive it.
  vyxo::Extractor extractor{dos, console};
  vyxo::PrintBanner(extractor);
  // Relative names would resolve against some other directory: nothing is read or written.
  dos.EndIfUnmapped();
  // Ends the program itself, with code 0, for a lone --version or --help.
  vyxo::ParseCommandLine(extractor);
  // Gives the reader and writer their buffers, so it must precede the walk.
  if (const vyxo::Stop stop = vyxo::AllocateIoBuffers(extractor)) vyxo::EndOnStop(stop);
  if (const vyxo::Stop stop = vyxo::WalkArchive(extractor)) vyxo::EndOnStop(stop);
  // Prints nothing if an entry was selected or damaged, or the walk was cut short.
  vyxo::ExplainNothingSelected(extractor);
  platform::EndProgram(vyxo::ExitCodeOf(extractor.outcome));
}

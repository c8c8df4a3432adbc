// Confining the console output of child programs to a window of the installer's screen: the
// fast console output vector (interrupt 29h) is taken over while the children run, and every
// character it is handed goes through the installer's window output.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/dos.h"

namespace installer {

struct ConsoleCapture {
  platform::InterruptVector savedConsoleVector;  // in force when the capture was installed
  std::uint8_t capturedChar = 0;                 // the character of the call in progress
  platform::Console* console = nullptr;          // whose window output the handler uses
};

// Installs the capture and sets the text window (screen coordinates, inclusive; each value is
// taken as a byte). A window the console refuses leaves the window as it was.
void CaptureConsole(ConsoleCapture& capture, platform::Dos& dos, platform::Console& console,
                    std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);

// Puts back the vector that was in force before; the window stays as it is.
void ReleaseConsole(ConsoleCapture& capture, platform::Dos& dos);

// The handler in the vector: context is the ConsoleCapture. Writes the character through the
// window output and has it on the screen before it returns.
void ConsoleHandler(void* context, std::uint8_t al);

}  // namespace installer

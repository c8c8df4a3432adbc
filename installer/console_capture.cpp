/*
 * A capture and its release form a pair around one ConsoleCapture: its address sits in the vector
 * as the handler's context, so the object must stay alive and in place until the saved vector is
 * back.
 */
#include "installer/console_capture.h"

namespace installer {

void CaptureConsole(ConsoleCapture& capture, platform::Dos& dos, platform::Console& console,
                    std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
  capture.console = &console;
  // Must be read before the vector is replaced, or ReleaseConsole would put this handler back
  // instead of the earlier one.
  capture.savedConsoleVector = dos.GetInterruptVector(platform::kFastConsoleOutput);
  dos.SetInterruptVector(platform::kFastConsoleOutput,
                         platform::InterruptVector{&ConsoleHandler, &capture});
  console.Window(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(top),
                 static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(bottom));
}

void ReleaseConsole(ConsoleCapture& capture, platform::Dos& dos) {
  dos.SetInterruptVector(platform::kFastConsoleOutput, capture.savedConsoleVector);
}

void ConsoleHandler(void* context, std::uint8_t al) {
  auto& capture = *static_cast<ConsoleCapture*>(context);
  capture.capturedChar = al;
  // The console's window output draws and hands the character over before it returns.
  capture.console->Write(static_cast<char>(capture.capturedChar));
}

}  // namespace installer

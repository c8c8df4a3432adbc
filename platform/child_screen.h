// What a child run on a pseudo-terminal writes, done to the screen of the program that runs
// it: its characters go one by one to the fast console output vector (whatever is in force at
// that moment), its control sequences act on the whole screen, its cursor report requests are
// answered from the screen's cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"
#include "platform/screen_device.h"
#include "platform/vt_parser.h"

namespace platform {

// Writes what fits to fd; a reader that reads nothing (a child that reads no keys) must not
// stall us.
void WriteWhatFits(int fd, const char* bytes, std::size_t count);

class ChildScreen {
 public:
  // Reports go to replies, the terminal's side that the child reads.
  ChildScreen(ScreenDevice& screen, const InterruptVector& fastConsoleOutput, int replies)
      : screen_(screen), vector_(fastConsoleOutput), replies_(replies) {}

  // The child's stream, in pieces of any size.
  void Feed(std::string_view bytes) { parser_.Feed(bytes, *this); }

  // What the parser hands over.
  void Character(std::uint8_t c);
  void Sequence(const VtSequence& s);

 private:
  // The colours of the child's own screen operations (its erasing and line deletes); its
  // characters are written by the fast console output handler in that handler's colours.
  void SelectGraphics(const VtSequence& s);

  ScreenDevice& screen_;
  const InterruptVector& vector_;
  int replies_;
  VtParser parser_;
  std::uint8_t attribute_ = 0x07;
};

}  // namespace platform

// Running a child program and waiting for it, the two ways the DOS layer does it.
//
// On the program's own standard handles (RunInherited): the child gets the terminal as the
// program found it, and default signal dispositions.
//
// On a pseudo-terminal of 80 x 25 (RunOnPseudoTerminal), for a program that owns the screen:
// what the child writes is done to the screen by a ChildScreen (its characters one by one to
// the fast console output vector, interrupt 29h), and the keyboard goes on to it.
#pragma once

#include <string>

#include "platform/dos.h"

namespace platform {

class Console;
class Terminal;

// argv[0] is the host path; the list ends with a null pointer. The outcome of the child is not
// looked at: false only when it could not be started at all.
bool RunInherited(const std::string& host, char* const* argv, Terminal* terminal);
bool RunOnPseudoTerminal(const std::string& host, char* const* argv, Console& console,
                         const InterruptVector& fastConsoleOutput);

// The default fast console output of a program that owns the console: the whole-screen
// teletype output at the cursor. context is the Console.
void TeletypeOutput(void* context, std::uint8_t al);

}  // namespace platform

// The routines the whole extractor shares, below the archive reader, the output writer and the
// expanders: the two reporting routines, the DOS memory blocks through which every large work
// area is obtained, and how the run went, for its exit code.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace vyxo {

// Exit codes. A run-time error ends with its number and Ctrl-C with 255, as before.
inline constexpr int kExitIntact = 0;           // every selected entry came out, or was left
                                                // alone at the user's answer
inline constexpr int kExitDamaged = 1;          // some selected entry did not come out intact
inline constexpr int kExitUnreadable = 2;       // the archive could not be read to its end
inline constexpr int kExitNothingSelected = 3;  // the walk ended well, but selected nothing

// What the walk has met so far. Only the driver's dialogue and the expanders' sinks write it.
struct RunOutcome {
  bool selected = false;  // an entry was selected
  bool damaged = false;   // a selected entry did not come out intact
  bool cutShort = false;  // the input ended before the end signature: entries may be lost
};

int ExitCodeOf(const RunOutcome& outcome);

// An empty line, the message, "Returning to DOS", an empty line; the archive could not be read
// to its end (exit code 2).
[[noreturn]] void FatalError(platform::Dos& dos, std::string_view message);
// The end for a stop that has printed its own lines: exit code 2.
[[noreturn]] void EndUnreadable();

// Takes the sticky result code: true when it was 0, else prints its one line and returns false.
bool ReportIoError(platform::Dos& dos);
// The same for a code already taken (a short write that DOS counted but did not flag).
bool ReportResultCode(platform::Dos& dos, platform::ResultCode code);

// (size div 16) + 1 paragraphs. 0 and the block, or the DOS error code and null.
std::uint16_t AllocateDosMemory(platform::Dos& dos, void*& block, std::uint16_t size);
// Releases the block and sets it to null; releasing null is harmless (non-zero result).
std::uint16_t FreeDosMemory(platform::Dos& dos, void*& block);

}  // namespace vyxo

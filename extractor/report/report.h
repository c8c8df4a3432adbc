// The routines the whole extractor shares, below the archive reader, the output writer and the
// expanders: why a walk cannot go on (Stop), the one-line report of a DOS result code, the DOS
// memory blocks through which every large work area is obtained, and how the run went, for its
// exit code.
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

// What the walk has met so far. Only the driver writes it.
struct RunOutcome {
  bool selected = false;  // an entry was selected
  bool damaged = false;   // a selected entry did not come out intact
  bool cutShort = false;  // the input ended before the end signature: entries may be lost
};

int ExitCodeOf(const RunOutcome& outcome);

// Why the walk cannot go on, as the modules below the driver return it: they print nothing and
// end nothing. The driver prints the lines each stop calls for and ends the program, with the
// stop's run-time error or with kExitUnreadable.
struct Stop {
  enum Kind : std::uint8_t {
    kNone,
    kRunTimeError,   // a failed read or position query of the archive; value: the error
    kIoError,        // a failed open or seek of the archive, a failed or short output write;
                     // value: the result code, whose ReportIoError line is the message
    kMissingHeader,  // neither signature, a header cut short, a size past the signed range
    kNameTooLong,
    kExtraTooLong,
    kNoBufferMemory,
    kInvalidCode,    // a shrink code that cannot be translated
    kStackOverflow,  // value: the decoder's stack depth
  };
  Kind kind = kNone;
  std::uint16_t value = 0;

  explicit operator bool() const { return kind != kNone; }
  static Stop RunTimeError(platform::ResultCode code) { return {kRunTimeError, code}; }
  static Stop IoError(platform::ResultCode code) { return {kIoError, code}; }
};

// Takes the sticky result code: true when it was 0, else prints its one line and returns false.
bool ReportIoError(platform::Dos& dos);
// The same for a code already taken (a short write that DOS counted but did not flag).
bool ReportResultCode(platform::Dos& dos, platform::ResultCode code);

// (size div 16) + 1 paragraphs. 0 and the block, or the DOS error code and null.
std::uint16_t AllocateDosMemory(platform::Dos& dos, void*& block, std::uint16_t size);
// Releases the block and sets it to null; releasing null is harmless (non-zero result).
std::uint16_t FreeDosMemory(platform::Dos& dos, void*& block);

}  // namespace vyxo

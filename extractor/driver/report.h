// The routines the whole extractor shares: the two reporting routines and the DOS memory
// blocks through which every large work area is obtained.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace vyxo {

// An empty line, the message, "Returning to DOS", an empty line; exit code 0.
[[noreturn]] void FatalError(platform::Dos& dos, std::string_view message);

// Takes the sticky result code: true when it was 0, else prints its one line and returns false.
bool ReportIoError(platform::Dos& dos);
// The same for a code already taken (a short write that DOS counted but did not flag).
bool ReportResultCode(platform::Dos& dos, platform::ResultCode code);

// (size div 16) + 1 paragraphs. 0 and the block, or the DOS error code and null.
std::uint16_t AllocateDosMemory(platform::Dos& dos, void*& block, std::uint16_t size);
// Releases the block and sets it to null; releasing null is harmless (non-zero result).
std::uint16_t FreeDosMemory(platform::Dos& dos, void*& block);

}  // namespace vyxo

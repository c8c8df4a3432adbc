// The installer's screen painting: the run-length picture decoder that writes straight into
// colour text screen memory, and text output with in-line colour codes introduced by "|".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/console.h"
#include "platform/screen_device.h"

namespace installer {

// Decodes sourceLength bytes of the encoded screen format into screen memory: destination is
// row-major, 80 cells a row, starting where the first row starts. The attribute starts at 0.
// Cells that would land past the end of destination are dropped.
void DecodePicture(const std::uint8_t* source, std::span<platform::TextCell> destination,
                   std::uint16_t sourceLength);

// Decodes the built-in picture at the top of the screen memory and draws it; the cursor stays.
void ShowPicture(platform::CellScreen& screen);

// Moves the cursor (window-relative; outside the window it stays), then WriteColored.
void WriteAt(platform::Console& console, std::uint8_t column, std::uint8_t row,
             std::string_view text);

// Writes code page 437 text at the cursor in the current colours; "|" and the character after
// it set the foreground colour and are never shown.
void WriteColored(platform::Console& console, std::string_view text);

}  // namespace installer

// Code page 437, the character set of the DOS programs, and its Unicode forms on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The glyph a PC screen shows for a byte: 00h a blank, 01h..1Fh and 7Fh their pictures
// (smileys, arrows, the house), 80h..FFh letters, box lines, blocks and symbols.
char32_t Cp437Glyph(std::uint8_t byte);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// Host names: bytes below 80h as they are, the rest as UTF-8 of their glyphs.
void AppendCp437AsUtf8(std::string& out, std::string_view cp437);

// Text for a terminal, as the PC console shows it: bell, backspace, tab, line feed and
// carriage return act; every other byte, control bytes included, is drawn as its glyph. No
// text can thus reach the terminal as an escape sequence.
void AppendCp437ForTerminal(std::string& out, std::string_view cp437);

// Text for a terminal with every byte drawn as its glyph, those five included: for text that
// comes from an archive (a stored name), which must never move the cursor or ring the bell.
void AppendCp437GlyphsForTerminal(std::string& out, std::string_view cp437);

// Host UTF-8 (file names, arguments) to code page 437. Bytes that are not valid UTF-8, or code
// points with no code page 437 form, make it return false; out then holds what was converted.
bool Utf8ToCp437(std::string_view utf8, std::string& out);

// The code page 437 byte of a code point, or -1 when there is none. ASCII maps to itself.
int UnicodeToCp437(char32_t codePoint);

// The byte a PC screen shows as this code point, the pictures of the control bytes included
// (U+263A is 01h); -1 when there is none. ASCII maps to itself.
int GlyphToCp437(char32_t codePoint);

}  // namespace platform

// One fuzz input through the UTF-8 decoder and the code page 437 conversions. Shared by the
// libFuzzer target and the test that replays its corpus.
//
// The input is read two ways. As UTF-8: the decoder's characters must be exactly the
// well-formed sequences of the UTF-8 table (each lead byte with the range its second byte may
// take), each re-encoded to the very bytes it came from; every byte is part of one character
// or one fault; Utf8ToCp437 succeeds exactly when every character has a code page 437 form,
// and what it gives turns back into the input; converting two pieces cut where no character
// is under way gives what converting the whole does. As code page 437: each byte's glyph in
// UTF-8 converts back to the byte, and the terminal forms are well-formed UTF-8 with no
// control character but the five that act (and none at all in the glyphs-only form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/finding.h"
#include "platform/cp437.h"
#include "platform/utf8_decoder.h"

namespace vyxfuzz {

namespace cp437_checks {

using platform::Utf8Decoder;
using platform::Utf8Step;

struct Character {
  std::size_t start;
  std::size_t length;
  char32_t codePoint;
  bool operator==(const Character&) const = default;
};

// The well-formed UTF-8 sequence that starts at s[i] as the standard's table gives it, by the
// range each byte may take after its lead; 0 when none starts there.
inline std::size_t WellFormedAt(std::string_view s, std::size_t i, char32_t& codePoint) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  const std::uint8_t lead = at(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else {
    return 0;
  }
  if (s.size() - i < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  }
  char32_t c = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (at(k) & 0x3Fu);
  codePoint = c;
  return length;
}

inline std::vector<Character> TableCharacters(std::string_view s) {
  std::vector<Character> characters;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t length = WellFormedAt(s, i, c);
    if (length == 0) {
      ++i;
      continue;
    }
    characters.push_back({i, length, c});
    i += length;
  }
  return characters;
}

// The decoder's run over s: its characters, its faults, and the offsets where no character
// was under way (a byte fed again after cutting one short begins afresh there).
struct DecoderRun {
  std::vector<Character> characters;
  std::vector<std::size_t> faultAt;  // offset of the byte that made each fault
  std::vector<bool> boundary;        // s.size() + 1 entries
  bool heldAtEnd = false;
  Finding broken = nullptr;
};

inline DecoderRun RunDecoder(std::string_view s) {
  DecoderRun run;
  run.boundary.assign(s.size() + 1, false);
  Utf8Decoder decoder;
  std::size_t start = 0;
  bool again = false;  // the byte at i was given back once already
  for (std::size_t i = 0; i < s.size();) {
    if (decoder.Held() == 0) {
      start = i;
      run.boundary[i] = true;
    }
    const Utf8Step step = decoder.Feed(static_cast<std::uint8_t>(s[i]));
    if (!step.taken) {
      if (again) run.broken = "the decoder gave a byte back twice";
      if (step.kind != Utf8Step::Kind::kInvalid) run.broken = "a byte given back with no fault";
      if (decoder.Held() != 0) run.broken = "bytes held after a byte was given back";
      run.faultAt.push_back(i);
      again = true;
      if (run.broken != nullptr) return run;
      continue;
    }
    again = false;
    ++i;
    if (step.kind == Utf8Step::Kind::kMore) {
      if (decoder.Held() == 0 || decoder.Held() > 3) run.broken = "an odd count of bytes held";
    } else {
      if (step.kind == Utf8Step::Kind::kCharacter) {
        run.characters.push_back({start, i - start, step.codePoint});
      } else {
        run.faultAt.push_back(i - 1);
      }
      if (decoder.Held() != 0) run.broken = "bytes held after a character or a fault";
    }
    if (run.broken != nullptr) return run;
  }
  run.heldAtEnd = decoder.Held() != 0;
  run.boundary[s.size()] = !run.heldAtEnd;
  return run;
}

inline Finding CheckDecoder(std::string_view s, const DecoderRun& run) {
  if (run.characters != TableCharacters(s)) {
    return "the decoder's characters differ from the well-formed sequences";
  }
  for (const Character& c : run.characters) {
    std::string again;
    platform::AppendUtf8(again, c.codePoint);
    if (again != s.substr(c.start, c.length)) return "a character re-encodes to other bytes";
  }
  return nullptr;
}

// What Utf8ToCp437 must give for s, from the decoder's run: every character up to the first
// that has no code page 437 form or the first fault, and whether it got through.
inline std::pair<bool, std::string> ExpectedCp437(const DecoderRun& run) {
  std::string out;
  std::size_t fault = 0;
  for (const Character& c : run.characters) {
    if (fault < run.faultAt.size() && run.faultAt[fault] <= c.start) return {false, out};
    const int b = platform::UnicodeToCp437(c.codePoint);
    if (b < 0) return {false, out};
    out += static_cast<char>(b);
  }
  return {run.faultAt.empty() && !run.heldAtEnd, out};
}

// The code page 437 byte of a code point, where there is one, shows that code point.
inline Finding CheckMaps(char32_t c) {
  const int unicode = platform::UnicodeToCp437(c);
  if (unicode >= 0 &&
      (unicode < 0x80 ? static_cast<char32_t>(unicode) != c
                      : platform::Cp437Glyph(static_cast<std::uint8_t>(unicode)) != c)) {
    return "UnicodeToCp437 gave a byte of another character";
  }
  const int glyph = platform::GlyphToCp437(c);
  if (unicode >= 0 && glyph != unicode) return "GlyphToCp437 differs where UnicodeToCp437 has one";
  if (glyph >= 0 && !(c < 0x80 && static_cast<char32_t>(glyph) == c) &&
      platform::Cp437Glyph(static_cast<std::uint8_t>(glyph)) != c) {
    return "GlyphToCp437 gave a byte of another glyph";
  }
  return nullptr;
}

// A terminal form of cp437: well-formed UTF-8, one character per byte, each byte's glyph
// except printable ASCII (and, unless allDrawn, the five controls that act) as itself.
inline Finding CheckTerminalForm(std::string_view cp437, std::string_view terminal, bool allDrawn) {
  const DecoderRun run = RunDecoder(terminal);
  if (run.broken != nullptr) return run.broken;
  if (!run.faultAt.empty() || run.heldAtEnd) return "a terminal form that is no UTF-8";
  if (run.characters.size() != cp437.size()) return "a terminal form of another length";
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(cp437[i]);
    const char32_t c = run.characters[i].codePoint;
    const bool acts = !allDrawn && (b == 7 || b == 8 || b == 9 || b == 10 || b == 13);
    const bool plain = (b >= 0x20 && b < 0x7F) || acts;
    if (c != (plain ? char32_t{b} : platform::Cp437Glyph(b)))
      return "a terminal form of another character";
    if ((c < 0x20 && !acts) || (c >= 0x7F && c <= 0x9F)) {
      return "a control character in a terminal form";
    }
  }
  return nullptr;
}

}  // namespace cp437_checks

inline Finding RunCp437Input(const std::uint8_t* data, std::size_t size) {
  using namespace cp437_checks;
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  // As UTF-8.
  const DecoderRun run = RunDecoder(s);
  if (run.broken != nullptr) return run.broken;
  if (const Finding f = CheckDecoder(s, run)) return f;
  for (const Character& c : run.characters) {
    if (const Finding f = CheckMaps(c.codePoint)) return f;
  }
  std::string out;
  const bool ok = platform::Utf8ToCp437(s, out);
  if (std::make_pair(ok, out) != ExpectedCp437(run)) {
    return "Utf8ToCp437 differs from the decoder's characters";
  }
  if (ok) {
    std::string back;
    platform::AppendCp437AsUtf8(back, out);
    if (back != s) return "code page 437 text did not turn back into its UTF-8";
  }
  // Cut where no character is under way, at the first such place from a point the input picks.
  std::size_t cut = size == 0 ? 0 : (data[0] | (data[size - 1] << 8)) % (size + 1);
  while (cut < size && !run.boundary[cut]) ++cut;
  std::string joined;
  bool joinedOk = platform::Utf8ToCp437(s.substr(0, cut), joined);
  if (joinedOk) joinedOk = platform::Utf8ToCp437(s.substr(cut), joined);
  if (joinedOk != ok || joined != out) {
    return "converting in two pieces differs from converting the whole";
  }

  // As code page 437.
  std::string utf8;
  platform::AppendCp437AsUtf8(utf8, s);
  std::string again;
  if (!platform::Utf8ToCp437(utf8, again) || again != s) {
    return "a code page 437 name did not come back from its UTF-8";
  }
  for (const char ch : s) {
    const auto b = static_cast<std::uint8_t>(ch);
    const int glyph = platform::GlyphToCp437(platform::Cp437Glyph(b));
    if (glyph != (b == 0 ? 0x20 : b)) return "a byte's glyph is not that byte's";
  }
  std::string terminal;
  platform::AppendCp437ForTerminal(terminal, s);
  if (const Finding f = CheckTerminalForm(s, terminal, false)) return f;
  terminal.clear();
  platform::AppendCp437GlyphsForTerminal(terminal, s);
  return CheckTerminalForm(s, terminal, true);
}

}  // namespace vyxfuzz

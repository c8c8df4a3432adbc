// The terminal's input decoded with no terminal: keys, scan codes and cursor reports from bytes,
// the short wait's end (Expire) where a key may be unfinished, and the same events however the
// bytes are cut.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf8_decoder.h"

namespace {

using platform::KeyDecoder;
using platform::KeyEvent;

// Each event's text starts with a space, so the texts of several events can be joined as they come
// and compared with one expected string.
std::string Show(const KeyEvent& e) {
  // Even " R255,255" with its terminating null takes only ten bytes.
  char text[16];
  switch (e.kind) {
    case KeyEvent::Kind::kCharacter:
      std::snprintf(text, sizeof text, " %02X", e.code);
      return text;
    case KeyEvent::Kind::kScanCode:
      // The 00 before the code keeps a scan code apart from a character of the same value: Up is "
      // 00 48", while a capital H is " 48".
      std::snprintf(text, sizeof text, " 00 %02X", e.code);  // as ReadKey gives it
      return text;
    case KeyEvent::Kind::kCursorReport:
      // Column first, although the sequence carries the row first: ESC [12;40R is shown as "
      // R40,12".
      std::snprintf(text, sizeof text, " R%d,%d", e.column, e.row);
      return text;
    case KeyEvent::Kind::kNone:
      break;
  }
  // A step that ends no key adds nothing, so expected strings list events only, not the bytes that
  // led to them.
  return "";
}

// Feeds each arrival of bytes; the pause after each ends the short wait where a key is
// unfinished. A byte not taken is fed again.
std::string Decode(const std::vector<std::string>& arrivals) {
  // One decoder serves all arrivals, so state left over from one would show in the events of the
  // next.
  KeyDecoder decoder;
  std::string events;
  for (const std::string& bytes : arrivals) {
    // The index moves only when a byte is taken; the loop therefore ends only if the decoder takes
    // a refused byte on a later try.
    for (std::size_t i = 0; i < bytes.size();) {
      const platform::KeyStep step = decoder.Feed(static_cast<std::uint8_t>(bytes[i]));
      if (step.taken) ++i;
      // The event is added whether or not the byte was taken. With E9 then q, the expected order
      // is 82 for the held byte, then 71 for the q.
      events += Show(step.event);
    }
    // With "ESC [1", pause, "q", the expiry has to drop the unfinished sequence silently;
    // otherwise the q would be read as part of it and 71 would be missing.
    if (decoder.InSequence()) events += Show(decoder.Expire());
    EXPECT_FALSE(decoder.InSequence());
  }
  return events;
}

TEST(KeyDecoderTest, BytesBecomeKeysAndReports) {
  struct Case {
    const char* name;
    std::vector<std::string> arrivals;  // each followed by a pause
    std::string events;
  };
  // Characters are expected as code page 437 bytes: e acute is E9 in Latin-1 but 82 here. Report
  // fields are held in range, so row 0 becomes 1 and column 999 becomes 255.
  const std::vector<Case> cases = {
      {"letter, Enter, line feed", {"a\r\n"}, " 61 0D 0A"},
      {"Backspace key is DEL", {"\x7f"}, " 08"},
      {"Up, CSI", {"\x1b[A"}, " 00 48"},
      {"Down, SS3", {"\x1bOB"}, " 00 50"},
      {"Home and End, every form",
       {"\x1b[H\x1b[1~\x1bOH\x1b[F\x1b[4~\x1b[8~"},
       " 00 47 00 47 00 47 00 4F 00 4F 00 4F"},
      {"Insert, Delete, pages", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, " 00 52 00 53 00 49 00 51"},
      {"F1 and F4, SS3", {"\x1bOP\x1bOS"}, " 00 3B 00 3E"},
      {"F5 and F10, CSI ~", {"\x1b[15~\x1b[21~"}, " 00 3F 00 44"},
      {"Shift-Tab", {"\x1b[Z"}, " 00 0F"},
      {"Up with Ctrl", {"\x1b[1;5A"}, " 00 48"},
      {"unknown sequence passed over", {"\x1b[200~q"}, " 71"},
      {"CSI R is no F3: a report's shape", {"\x1b[Rq"}, " 71"},
      {"Escape alone", {"\x1b"}, " 1B"},
      {"Escape, then a key at once", {"\x1bx"}, " 1B 78"},
      {"Escape, then Up at once", {"\x1b\x1b[A"}, " 1B 00 48"},
      {"a sequence cut off by the pause", {"\x1b[1", "q"}, " 71"},
      {"SS3 cut off by the pause", {"\x1bO", "q"}, " 71"},
      {"a control byte inside a sequence: dropped with it", {"\x1b[1\x01q"}, " 71"},
      {"e acute, UTF-8", {"\xC3\xA9"}, " 82"},
      {"a lead, then the pause: Latin-1; the rest begins nothing", {"\xE2", "\x96\x91"}, " 83"},
      {"euro sign: none, passed over", {"\xE2\x82\xACq"}, " 71"},
      {"emoji: none, passed over", {"\xF0\x9F\x98\x80r"}, " 72"},
      {"overlong form passed over", {"\xE0\x80\x80q"}, " 71"},
      {"surrogate passed over", {"\xED\xA0\x80q"}, " 71"},
      {"e acute, Latin-1, then the pause", {"\xE9"}, " 82"},
      {"e acute, Latin-1, then a key at once", {"\xE9q"}, " 82 71"},
      {"a byte that begins no character, as Latin-1", {"\xF7"}, " F6"},
      {"cut off, then a key", {"\xE2\x96s"}, " 73"},
      {"cut off by the pause", {"\xE2\x96", "s"}, " 73"},
      {"cursor report", {"\x1b[12;40R"}, " R40,12"},
      {"cursor report clamped", {"\x1b[0;999R"}, " R255,1"},
      {"cursor report, then a key", {"\x1b[3;2Rx"}, " R2,3 78"},
      {"five digits: no report", {"\x1b[12345;1Rx"}, " 78"},
      {"one field: no report", {"\x1b[12Rx"}, " 78"},
      {"a private marker: no report", {"\x1b[?3;2Rx"}, " 78"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.arrivals), c.events) << c.name;
  }
  // A character split between arrivals is one key, when its bytes come within the wait.
  KeyDecoder decoder;
  std::string events;
  // No Expire between the bytes, unlike in Decode, where a pause after E2 makes that byte a key of
  // its own, 83.
  for (const char b : std::string("\xE2\x96\x91")) {
    events += Show(decoder.Feed(static_cast<std::uint8_t>(b)).event);
  }
  EXPECT_EQ(events, " B0");
}

TEST(Utf8DecoderTest, CharactersAndEveryKindOfFault) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string steps;  // c: character U+XXXX, i: invalid, r: invalid and the byte fed again
  };
  // A fault counts once per sequence, not per byte: F4 90 80 80 gives a single i, while four bytes
  // that can't lead give four. The last input is split into two literals because a is a
  // hexadecimal digit and would be read as part of \x95.
  const std::vector<Case> cases = {
      {"ASCII", "a", "c61"},
      {"two bytes", "\xC3\xA9", "cE9"},
      {"three bytes", "\xE2\x95\x94", "c2554"},
      {"four bytes", "\xF0\x9F\x98\x80", "c1F600"},
      {"highest", "\xF4\x8F\xBF\xBF", "c10FFFF"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "i"},
      {"overlong", "\xE0\x9F\xBF", "i"},
      {"surrogate", "\xED\xBF\xBF", "i"},
      {"no lead", "\x80\xC1\xF5\xFF", "iiii"},
      {"cut short",
       "\xE2\x95"
       "a",
       "rc61"},
  };
  for (const Case& c : cases) {
    platform::Utf8Decoder decoder;
    std::string steps;
    for (std::size_t i = 0; i < c.bytes.size();) {
      const platform::Utf8Step step = decoder.Feed(static_cast<std::uint8_t>(c.bytes[i]));
      if (step.taken) ++i;
      char text[12];
      switch (step.kind) {
        case platform::Utf8Step::Kind::kMore:
          break;
        case platform::Utf8Step::Kind::kCharacter:
          std::snprintf(text, sizeof text, "c%X", static_cast<unsigned>(step.codePoint));
          steps += text;
          break;
        case platform::Utf8Step::Kind::kInvalid:
          // For E2 95 followed by a, the a exposes the fault but isn't taken: r is noted, the
          // index stays, and the second feed gives c61.
          steps += step.taken ? "i" : "r";
          break;
      }
    }
    EXPECT_EQ(steps, c.steps) << c.name;
    // Steps that only ask for more leave no letter, so bytes still held at the end would go
    // unnoticed without this check.
    EXPECT_EQ(decoder.Held(), 0) << c.name;
  }
}

}  // namespace

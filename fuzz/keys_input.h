// One fuzz input through the terminal's key decoder, fed as the terminal feeds it: a byte not
// taken is fed again, and where the input pauses with a key unfinished the short wait ends
// (Expire). Shared by the libFuzzer target and the test that replays its corpus.
//
// Input: byte 0 picks where the pauses fall (bits 0-1: only at the end, after each piece of a
// drawn cutting, after every byte, after each piece of another cutting); byte 1 seeds the
// cutting and the place of the split below; the rest is what the terminal sends.
//
// Checks: a byte is given back only from inside a sequence, and taken when fed again; Expire
// leaves nothing under way, and is no event where nothing is; every key is a code page 437
// character of the bytes it came from (an ASCII byte itself, DEL the Backspace key, ESC only
// as the Escape key, a byte of 80h or above only as a character of 80h or above) or a PC scan
// code of the keys we know, every cursor report 1-based; no more events than bytes. Bytes
// with no ESC decode as their characters would: Latin-1 when no byte is a continuation byte,
// UTF-8 when the bytes are well-formed and no pause cuts a character. Split where no key is
// under way, the rest decoded by a fresh decoder gives the same events; and a fresh decoder
// started at each cursor report's ESC, as the terminal's search for a report runs one, finds
// the same report in the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "fuzz/cp437_input.h"
#include "fuzz/finding.h"
#include "fuzz/stream_pieces.h"
#include "platform/cp437.h"
#include "platform/key_decoder.h"

namespace vyxfuzz {

namespace key_checks {

using platform::KeyDecoder;
using platform::KeyEvent;
using platform::KeyStep;

struct Key {
  KeyEvent event;
  std::size_t unitStart;  // where the decoder last left its ground state before this event
  std::size_t end;        // one past the last byte taken for it
  bool operator==(const Key& o) const {
    return event.kind == o.event.kind && event.code == o.event.code && event.row == o.event.row &&
           event.column == o.event.column && unitStart == o.unitStart && end == o.end;
  }
};

struct KeyRun {
  std::vector<Key> keys;
  std::vector<bool> ground;  // before byte i, nothing under way (size + 1 entries)
  Finding broken = nullptr;
};

// bytes decoded with a pause after byte i wherever pauseAfter[offset + i]; the positions in
// the result are offset + i.
inline KeyRun Decode(std::string_view bytes, const std::vector<bool>& pauseAfter,
                     std::size_t offset) {
  KeyRun run;
  run.ground.assign(bytes.size() + 1, false);
  KeyDecoder decoder;
  std::size_t unit = offset;
  auto note = [&](const KeyEvent& e, std::size_t end) {
    if (e.kind != KeyEvent::Kind::kNone) run.keys.push_back({e, unit, end});
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (!decoder.InSequence()) {
      run.ground[i] = true;
      unit = offset + i;
    }
    const bool inSequence = decoder.InSequence();
    KeyStep step = decoder.Feed(b);
    if (!step.taken) {
      if (!inSequence) run.broken = "a byte given back from the ground state";
      if (decoder.InSequence()) run.broken = "a byte given back with a key still under way";
      if (run.broken != nullptr) return run;
      note(step.event, offset + i);
      run.ground[i] = true;
      unit = offset + i;
      step = decoder.Feed(b);
      if (!step.taken) {
        run.broken = "a byte given back twice";
        return run;
      }
    }
    note(step.event, offset + i + 1);
    if (pauseAfter[offset + i]) {
      const bool held = decoder.InSequence();
      const KeyEvent e = decoder.Expire();
      if (decoder.InSequence()) run.broken = "a key under way after the wait ended";
      if (!held && e.kind != KeyEvent::Kind::kNone) run.broken = "a key from no bytes held";
      if (run.broken != nullptr) return run;
      note(e, offset + i + 1);
    }
  }
  run.ground[bytes.size()] = !decoder.InSequence();
  return run;
}

inline bool KnownScanCode(std::uint8_t code) {
  // Shift-Tab; F1..F10; Home, Up, Page Up, Left, Right, End, Down, Page Down, Insert, Delete.
  static constexpr std::uint8_t kKnown[] = {0x0F, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                            0x41, 0x42, 0x43, 0x44, 0x47, 0x48, 0x49,
                                            0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};
  return std::find(std::begin(kKnown), std::end(kKnown), code) != std::end(kKnown);
}

inline Finding CheckKeys(std::string_view bytes, const KeyRun& run) {
  std::size_t events = 0;
  for (const Key& k : run.keys) {
    ++events;
    const auto first = static_cast<std::uint8_t>(bytes[k.unitStart]);
    switch (k.event.kind) {
      case KeyEvent::Kind::kCharacter:
        if (first == 0x1B  ? k.event.code != 0x1B
            : first < 0x80 ? k.event.code != (first == 0x7F ? 0x08 : first)
                           : k.event.code < 0x80) {
          return "a character that is not the key of its bytes";
        }
        break;
      case KeyEvent::Kind::kScanCode:
        if (first != 0x1B) return "a scan code from bytes with no ESC";
        if (!KnownScanCode(k.event.code)) return "a scan code of no key we know";
        break;
      case KeyEvent::Kind::kCursorReport:
        if (first != 0x1B) return "a cursor report from bytes with no ESC";
        if (k.event.row == 0 || k.event.column == 0) return "a cursor report not 1-based";
        break;
      case KeyEvent::Kind::kNone:
        break;
    }
  }
  if (events > bytes.size()) return "more events than bytes";
  return nullptr;
}

// The characters bytes with no ESC must give, when that can be told without the decoder:
// Latin-1 when no byte continues a UTF-8 character, UTF-8 when the bytes are well-formed and
// no pause falls inside a character. False when neither holds.
inline bool ExpectedCharacters(std::string_view bytes, const std::vector<bool>& pauseAfter,
                               std::vector<std::uint8_t>& expected) {
  auto add = [&](char32_t c) {
    const int b = c == 0x7F ? 0x08 : platform::UnicodeToCp437(c);
    if (b >= 0) expected.push_back(static_cast<std::uint8_t>(b));
  };
  bool continuation = false;
  for (const char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == 0x1B) return false;
    continuation = continuation || (b >= 0x80 && b <= 0xBF);
  }
  if (!continuation) {
    for (const char ch : bytes) add(static_cast<std::uint8_t>(ch));
    return true;
  }
  std::size_t covered = 0;
  const auto characters = cp437_checks::TableCharacters(bytes);
  for (const auto& c : characters) {
    if (c.start != covered) return false;
    for (std::size_t k = c.start; k + 1 < c.start + c.length; ++k) {
      if (pauseAfter[k]) return false;
    }
    covered += c.length;
    add(c.codePoint);
  }
  return covered == bytes.size();
}

// The terminal's search for a cursor report among the bytes it has queued, at one ESC: a fresh
// decoder fed until it gives an event or leaves its sequence. The event, and the bytes taken.
inline KeyEvent SearchAt(std::string_view bytes, std::size_t i, std::size_t& taken) {
  KeyDecoder decoder;
  KeyEvent event;
  std::size_t j = i;
  while (j < bytes.size() && event.kind == KeyEvent::Kind::kNone) {
    const KeyStep step = decoder.Feed(static_cast<std::uint8_t>(bytes[j]));
    if (step.taken) ++j;
    event = step.event;
    if (!step.taken || !decoder.InSequence()) break;
  }
  taken = j - i;
  return event;
}

}  // namespace key_checks

inline Finding RunKeysInput(const std::uint8_t* data, std::size_t size) {
  using namespace key_checks;
  if (size < 2) return nullptr;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const unsigned mode = data[0] & 3;
  std::vector<bool> pauseAfter(bytes.size(), mode == 2);
  if (mode == 1 || mode == 3) {
    std::size_t at = 0;
    for (const std::size_t n : DrawnPieces(bytes.size(), data[1] + (mode << 8))) {
      at += n;
      pauseAfter[at - 1] = true;
    }
  }
  if (!bytes.empty()) pauseAfter.back() = true;  // the input ends: the wait runs out

  const KeyRun run = Decode(bytes, pauseAfter, 0);
  if (run.broken != nullptr) return run.broken;
  if (const Finding f = CheckKeys(bytes, run)) return f;

  std::vector<std::uint8_t> expected;
  if (ExpectedCharacters(bytes, pauseAfter, expected)) {
    std::vector<std::uint8_t> got;
    for (const Key& k : run.keys) {
      if (k.event.kind != KeyEvent::Kind::kCharacter) return "a key other than a character";
      got.push_back(k.event.code);
    }
    if (got != expected) return "characters other than those of the bytes";
  }

  // Split at the first place from a point the input picks where no key is under way.
  std::size_t cut = data[1] * (bytes.size() + 1) / 256;
  while (cut < bytes.size() && !run.ground[cut]) ++cut;
  const KeyRun rest = Decode(bytes.substr(cut), pauseAfter, cut);
  if (rest.broken != nullptr) return rest.broken;
  std::vector<Key> tail;
  for (const Key& k : run.keys) {
    if (k.unitStart >= cut) tail.push_back(k);
  }
  if (rest.keys != tail) return "the rest decoded afresh gives other events";

  for (const Key& k : run.keys) {
    if (k.event.kind != KeyEvent::Kind::kCursorReport) continue;
    std::size_t taken = 0;
    const KeyEvent found = SearchAt(bytes, k.unitStart, taken);
    if (found.kind != KeyEvent::Kind::kCursorReport || found.row != k.event.row ||
        found.column != k.event.column || k.unitStart + taken != k.end) {
      return "the terminal's search finds another report at the report's ESC";
    }
  }
  return nullptr;
}

}  // namespace vyxfuzz

// One fuzz input as a child program's terminal stream: through the stream parser into a
// recording sink, and through ChildScreen onto an 80 x 25 screen memory whose every operation
// is checked, with the console's teletype as the fast console output vector. Shared by the
// libFuzzer target and the test that replays its corpus.
//
// Input: bytes 0 and 1 seed the cutting of the stream into reads and the place of the restart
// below; the rest is the stream.
//
// Parser: the same events whether the stream comes whole, a byte at a time or in drawn
// pieces; no more events than bytes, no more sequences than ESC [ pairs (C0 controls may stand
// between the two), each sequence's parameters within their bounds and none past its count; a
// stream with no ESC gives the UTF-8 decoder's characters (each as its glyph's byte, the five
// controls that act and characters with no glyph as "?", each fault "?"); after a CAN or SUB
// nothing of what came before is left, so the rest parsed afresh gives the same events.
// ChildScreen: every cell, move, fill and scroll it or the teletype asks of the screen lies on
// the screen, the cursor stays there, each cursor report it writes back is well-formed, on the
// screen, and answers a request; and the screen, cursor and reports are the same however the
// stream is cut.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/stream_pieces.h"
#include "platform/child_program.h"
#include "platform/child_screen.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"
#include "platform/utf8_decoder.h"
#include "platform/vt_parser.h"

namespace vyxfuzz {

namespace child_stream_checks {

using platform::VtSequence;

struct Event {
  bool sequence = false;
  std::uint8_t character = 0;
  VtSequence s{VtSequence::Kind::kCursorPosition};
  bool operator==(const Event& o) const {
    if (sequence != o.sequence) return false;
    if (!sequence) return character == o.character;
    if (s.kind != o.s.kind || s.count != o.s.count) return false;
    for (int i = 0; i < VtSequence::kMaxParams; ++i) {
      if (s.params[i] != o.s.params[i]) return false;
    }
    return true;
  }
};

struct Recorder {
  std::vector<Event> events;
  void Character(std::uint8_t c) { events.push_back({false, c}); }
  void Sequence(const VtSequence& s) { events.push_back({true, 0, s}); }
};

inline std::vector<Event> Parse(std::string_view stream, const std::vector<std::size_t>& pieces) {
  platform::VtParser parser;
  Recorder r;
  std::size_t at = 0;
  for (const std::size_t n : pieces) {
    parser.Feed(stream.substr(at, n), r);
    at += n;
  }
  return r.events;
}

// What a stream with no ESC gives: the decoder's characters, as the parser draws them.
inline std::vector<Event> PlainCharacters(std::string_view stream) {
  std::vector<Event> events;
  platform::Utf8Decoder decoder;
  for (std::size_t i = 0; i < stream.size();) {
    const auto b = static_cast<std::uint8_t>(stream[i]);
    if (decoder.Held() == 0 && b < 0x80) {
      events.push_back({false, b});
      ++i;
      continue;
    }
    const platform::Utf8Step step = decoder.Feed(b);
    if (step.taken) ++i;
    if (step.kind == platform::Utf8Step::Kind::kMore) continue;
    int shown = '?';
    if (step.kind == platform::Utf8Step::Kind::kCharacter) {
      const int glyph = platform::GlyphToCp437(step.codePoint);
      const bool acts = glyph == 7 || glyph == 8 || glyph == 9 || glyph == 10 || glyph == 13;
      if (glyph >= 0 && !acts) shown = glyph;
    }
    events.push_back({false, static_cast<std::uint8_t>(shown)});
  }
  return events;
}

inline Finding CheckEvents(std::string_view stream, const std::vector<Event>& events) {
  if (events.size() > stream.size()) return "more events than bytes";
  // ESC [, with C0 controls between them (which act inside a sequence and leave it going).
  std::size_t introducers = 0;
  bool escape = false;
  for (const char c : stream) {
    if (c == '[' && escape) ++introducers;
    const bool control = c >= 0 && c < 0x20 && c != '\x18' && c != '\x1a';
    escape = c == '\x1b' || (escape && control);
  }
  std::size_t sequences = 0;
  for (const Event& e : events) {
    if (!e.sequence) continue;
    ++sequences;
    if (e.s.count > VtSequence::kMaxParams) return "more parameters than a sequence holds";
    for (int i = 0; i < VtSequence::kMaxParams; ++i) {
      if (e.s.params[i] > 9999) return "a parameter past 9999";
      if (i >= e.s.count && e.s.params[i] != 0) return "a parameter past the count";
    }
  }
  if (sequences > introducers) return "more sequences than ESC [ pairs";
  if (stream.find('\x1b') == std::string_view::npos && events != PlainCharacters(stream)) {
    return "a stream with no ESC gave other than its characters";
  }
  return nullptr;
}

// A screen device over the 80 x 25 screen memory that notes any operation reaching off the
// screen (which the screen memory itself would quietly clip).
class CheckedScreen final : public platform::ScreenDevice {
 public:
  explicit CheckedScreen(platform::Terminal& none) : cells_(none) {}

  std::uint8_t Width() const override { return cells_.Width(); }
  std::uint8_t Height() const override { return cells_.Height(); }
  void PutCell(std::uint8_t x, std::uint8_t y, platform::TextCell cell) override {
    Point(x, y, "a cell written off the screen");
    cells_.PutCell(x, y, cell);
  }
  void MoveCursor(std::uint8_t x, std::uint8_t y) override {
    Point(x, y, "the cursor moved off the screen");
    cells_.MoveCursor(x, y);
  }
  void MoveToColumn(std::uint8_t x) override {
    Point(x, 1, "the cursor moved off the screen");
    cells_.MoveToColumn(x);
  }
  bool QueryCursor(std::uint8_t& x, std::uint8_t& y) override { return cells_.QueryCursor(x, y); }
  void ScrollUp(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                std::uint8_t attribute) override {
    Rect(left, top, right, bottom, "a scroll reaching off the screen");
    cells_.ScrollUp(left, top, right, bottom, attribute);
  }
  void Fill(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
            platform::TextCell cell) override {
    Rect(left, top, right, bottom, "a fill reaching off the screen");
    cells_.Fill(left, top, right, bottom, cell);
  }
  void EraseRowFromCursor(std::uint8_t attribute) override { cells_.EraseRowFromCursor(attribute); }
  void DeleteRowAtCursor(std::uint8_t attribute) override { cells_.DeleteRowAtCursor(attribute); }
  void Beep() override { cells_.Beep(); }
  void Flush() override { cells_.Flush(); }
  void ColoursChosen() override { cells_.ColoursChosen(); }
  void FollowText(std::string_view text, bool allDrawn) override {
    cells_.FollowText(text, allDrawn);
  }
  bool HoldsCursor() const override { return true; }
  void Resync() override { cells_.Resync(); }

  Finding broken() const { return broken_; }
  // The screen memory and the cursor, to compare runs.
  std::string State() {
    std::string state;
    for (std::uint8_t y = 1; y <= cells_.Height(); ++y) {
      for (std::uint8_t x = 1; x <= cells_.Width(); ++x) {
        state += static_cast<char>(cells_.Cell(x, y).character);
        state += static_cast<char>(cells_.Cell(x, y).attribute);
      }
    }
    std::uint8_t x = 0, y = 0;
    cells_.QueryCursor(x, y);
    state += static_cast<char>(x);
    state += static_cast<char>(y);
    return state;
  }

 private:
  void Point(int x, int y, Finding what) {
    if (x < 1 || x > cells_.Width() || y < 1 || y > cells_.Height()) broken_ = what;
  }
  void Rect(int left, int top, int right, int bottom, Finding what) {
    Point(left, top, what);
    Point(right, bottom, what);
    if (left > right || top > bottom) broken_ = "an empty or inverted rectangle";
  }

  platform::CellScreen cells_;
  Finding broken_ = nullptr;
};

// The terminal side a child reads, kept for the process: the reports ChildScreen writes.
class ReplyPipe {
 public:
  static ReplyPipe& Get() {
    static ReplyPipe pipe;
    return pipe;
  }
  int WriteEnd() const { return fds_[1]; }
  std::string Drain() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  ReplyPipe() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
  }
  int fds_[2];
};

struct ScreenRun {
  std::string state;
  std::string replies;
  Finding broken = nullptr;
};

inline ScreenRun RunScreen(std::string_view stream, const std::vector<std::size_t>& pieces) {
  platform::Terminal none{platform::NoTerminal{}};
  CheckedScreen screen(none);
  platform::Console console(screen, none);
  console.StartUp();
  const platform::InterruptVector vector{&platform::TeletypeOutput, &console};
  ReplyPipe& replies = ReplyPipe::Get();
  replies.Drain();
  platform::ChildScreen child(screen, vector, replies.WriteEnd());
  ScreenRun run;
  std::size_t at = 0;
  std::size_t undrained = 0;
  for (const std::size_t n : pieces) {
    child.Feed(stream.substr(at, n));
    at += n;
    // A report is at most 10 bytes for a request of 4: drained before the pipe could fill.
    undrained += n;
    if (undrained >= 4096 || at == stream.size()) {
      run.replies += replies.Drain();
      undrained = 0;
    }
    std::uint8_t x = 0, y = 0;
    screen.QueryCursor(x, y);
    if (x < 1 || x > screen.Width() || y < 1 || y > screen.Height()) {
      run.broken = "the cursor left the screen";
    }
    if (screen.broken() != nullptr) run.broken = screen.broken();
    if (run.broken != nullptr) return run;
  }
  run.state = screen.State();
  return run;
}

// The reports: each ESC [ row ; column R on the screen, one for each request the parser gave.
inline Finding CheckReplies(const std::string& replies, const std::vector<Event>& events) {
  std::size_t requests = 0;
  for (const Event& e : events) {
    if (e.sequence && e.s.kind == VtSequence::Kind::kStatusReport && e.s.count > 0 &&
        e.s.params[0] == 6) {
      ++requests;
    }
  }
  std::size_t reports = 0;
  for (std::size_t at = 0; at < replies.size(); ++reports) {
    int row = 0, column = 0, length = 0;
    if (std::sscanf(replies.c_str() + at, "\x1b[%d;%dR%n", &row, &column, &length) != 2 ||
        length == 0) {
      return "a reply that is no cursor report";
    }
    char again[24];
    std::snprintf(again, sizeof again, "\x1b[%d;%dR", row, column);
    if (replies.compare(at, static_cast<std::size_t>(length), again) != 0) {
      return "a reply that is no cursor report";
    }
    if (row < 1 || row > 25 || column < 1 || column > 80) return "a cursor report off the screen";
    at += static_cast<std::size_t>(length);
  }
  if (reports != requests) return "reports that answer no request, or requests unanswered";
  return nullptr;
}

}  // namespace child_stream_checks

inline Finding RunChildStreamInput(const std::uint8_t* data, std::size_t size) {
  using namespace child_stream_checks;
  if (size < 2) return nullptr;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto seed = static_cast<std::uint32_t>(data[0] | (data[1] << 8));
  const std::vector<std::size_t> whole(stream.empty() ? 0 : 1, stream.size());
  const std::vector<std::size_t> bytewise(stream.size(), 1);
  const std::vector<std::size_t> drawn = DrawnPieces(stream.size(), seed);

  const std::vector<Event> events = Parse(stream, whole);
  if (Parse(stream, bytewise) != events || Parse(stream, drawn) != events) {
    return "the parser's events depend on how the stream is cut";
  }
  if (const Finding f = CheckEvents(stream, events)) return f;
  // After the first CAN or SUB from a point the input picks, nothing is under way.
  const std::size_t from = seed % (stream.size() + 1);
  const std::size_t cancel = stream.find_first_of("\x18\x1a", from);
  if (cancel != std::string_view::npos) {
    const std::vector<Event> before = Parse(stream.substr(0, cancel + 1), {cancel + 1});
    const std::string_view rest = stream.substr(cancel + 1);
    std::vector<Event> joined = before;
    const std::vector<Event> after = Parse(rest, {rest.size()});
    joined.insert(joined.end(), after.begin(), after.end());
    if (joined != events) return "the parser kept something past a CAN or SUB";
  }

  const ScreenRun one = RunScreen(stream, whole);
  if (one.broken != nullptr) return one.broken;
  if (const Finding f = CheckReplies(one.replies, events)) return f;
  for (const auto* pieces : {&bytewise, &drawn}) {
    const ScreenRun other = RunScreen(stream, *pieces);
    if (other.broken != nullptr) return other.broken;
    if (other.state != one.state || other.replies != one.replies) {
      return "the screen depends on how the stream is cut";
    }
  }
  return nullptr;
}

}  // namespace vyxfuzz

// The child stream parser: bytes in, characters and sequences out, however the stream is cut.
#include "platform/vt_parser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using platform::VtParser;
using platform::VtSequence;

// Records what the parser hands over: characters as themselves, sequences as "<kind:p;p>".
struct Recorder {
  std::string log;
  void Character(std::uint8_t c) { log += static_cast<char>(c); }
  void Sequence(const VtSequence& s) {
    // Indexed by the numeric value of s.kind, so this list has to follow the order of that
    // enumeration; a new kind needs its name at the matching place.
    static const char* const kNames[] = {"CUP", "CUU", "CUD", "CUF", "CUB",
                                         "EL",  "ED",  "DL",  "SGR", "DSR"};
    log += '<';
    log += kNames[static_cast<int>(s.kind)];
    // A sequence without parameters is logged as its bare name; 5 and 12 after CUP are logged as
    // CUP:5;12.
    for (int i = 0; i < s.count; ++i) {
      log += i == 0 ? ':' : ';';
      log += std::to_string(s.params[i]);
    }
    log += '>';
  }
};

std::string Parse(const std::string& bytes) {
  VtParser parser;
  Recorder r;
  parser.Feed(bytes, r);
  return r.log;
}

// The same stream fed one byte at a time.
std::string ParseBytewise(const std::string& bytes) {
  VtParser parser;
  Recorder r;
  // One parser serves the whole stream, so a sequence or UTF-8 character cut between two calls has
  // to be carried over in its state. The view covers just this loop's c and is valid for this call
  // alone.
  for (const char c : bytes) parser.Feed(std::string_view(&c, 1), r);
  return r.log;
}

TEST(VtParserTest, StreamsTakenApart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain text and controls", "ab\r\n\b\a", "ab\r\n\b\a"},
      {"cursor position", "\x1b[5;12Hx", "<CUP:5;12>x"},
      {"cursor position, no parameters", "\x1b[H", "<CUP>"},
      {"cursor position, empty first", "\x1b[;7f", "<CUP:0;7>"},
      {"moves", "\x1b[3D\x1b[A\x1b[2B\x1b[C", "<CUB:3><CUU><CUD:2><CUF>"},
      {"erase and delete", "\x1b[K\x1b[2K\x1b[2J\x1b[M", "<EL><EL:2><ED:2><DL>"},
      {"colours", "\x1b[97;44m\x1b[0m\x1b[m", "<SGR:97;44><SGR:0><SGR>"},
      {"cursor report request", "\x1b[6n", "<DSR:6>"},
      {"private modes are dropped whole", "\x1b[?25lA\x1b[?1049h", "A"},
      {"unknown CSI dropped whole", "\x1b[1 qB\x1b[5X", "B"},
      {"title string dropped", "\x1b]0;title\aC\x1b]2;x\x1b\\D", "CD"},
      {"two-byte escapes dropped",
       "\x1b"
       "7\x1b"
       "8\x1b(BE",
       "E"},
      // Sent by our programs after a row filled to its last column: the window has wrapped.
      {"the move to the next row dropped",
       "ab\x1b"
       "Ec",
       "abc"},
      {"CAN ends a sequence",
       "\x1b[12\x18"
       "F",
       "F"},
      {"ESC restarts a sequence", "\x1b[3\x1b[4D", "<CUB:4>"},
      {"CR inside a sequence acts", "\x1b[1\r;2H", "\r<CUP:1;2>"},
      {"UTF-8 to code page 437", "\xe2\x96\x88\xc3\xa9\xc2\xb7", "\xdb\x82\xfa"},
      {"glyphs of obeyed controls stay pictures", "\xe2\x97\x98\xe2\x99\xaa", "??"},
      {"glyph of a harmless control", "\xe2\x98\xba", "\x01"},
      {"no code page 437 form", "\xe2\x82\xac", "?"},
      {"invalid UTF-8", "\xff\xc3(",
       "?"
       "?("},
      {"overlong form", "\xc0\xaf\xe0\x80\xaf", "???"},
      {"huge parameter is capped", "\x1b[99999999D", "<CUB:9999>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.in), c.out) << c.name;
    EXPECT_EQ(ParseBytewise(c.in), c.out) << c.name << " (byte by byte)";
  }
}

TEST(VtParserTest, ManyParametersDoNotOverrun) {
  std::string in = "\x1b[";
  for (int i = 0; i < 40; ++i) in += "1;";
  in += "m";
  // The sequence still has to arrive, with the surplus parameters dropped: kMaxParams numbers are
  // joined by kMaxParams - 1 semicolons, which is what the count checks.
  const std::string out = Parse(in);
  EXPECT_EQ(out.substr(0, 5), "<SGR:");
  EXPECT_EQ(std::count(out.begin(), out.end(), ';'), VtSequence::kMaxParams - 1);
}

}  // namespace

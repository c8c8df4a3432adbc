// Code page 437 on the host: glyphs, terminal text, host names.
#include <string>

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace {

TEST(Cp437, TerminalTextActsOnFiveControlsAndDrawsTheRest) {
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"A\r\n\b\a\t", "A\r\n\b\a\t"},
      {"\x1B[2J", "\xE2\x86\x90[2J"},  // an escape byte is drawn, never sent
      {std::string("\x00\x01\x7F", 3), " \xE2\x98\xBA\xE2\x8C\x82"},
      {"\x82\xB0\xC9\xFE", "\xC3\xA9\xE2\x96\x91\xE2\x95\x94\xE2\x96\xA0"},
  };
  for (const Case& c : cases) {
    std::string out;
    platform::AppendCp437ForTerminal(out, c.cp437);
    EXPECT_EQ(out, c.utf8);
  }
}

// Text from an archive: every byte is drawn, so a stored name can neither move the cursor
// (a backspace would let it write over the question) nor ring the bell.
TEST(Cp437, GlyphTextDrawsEveryControlByte) {
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"A\r\n\b\a\t", "A\xE2\x99\xAA\xE2\x97\x99\xE2\x97\x98\xE2\x80\xA2\xE2\x97\x8B"},
      {"\x1B[2J", "\xE2\x86\x90[2J"},
      {std::string("\x00\x01\x7F", 3), " \xE2\x98\xBA\xE2\x8C\x82"},
      {"KEEP.TXT", "KEEP.TXT"},
      {"\x82\xB0", "\xC3\xA9\xE2\x96\x91"},
  };
  for (const Case& c : cases) {
    std::string out;
    platform::AppendCp437GlyphsForTerminal(out, c.cp437);
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(Cp437, HostNamesConvertBothWaysOrAreRefused) {
  std::string cp437;
  ASSERT_TRUE(platform::Utf8ToCp437("caf\xC3\xA9 \xE2\x95\x94.TXT", cp437));
  EXPECT_EQ(cp437, "caf\x82 \xC9.TXT");
  std::string back;
  platform::AppendCp437AsUtf8(back, cp437);
  EXPECT_EQ(back, "caf\xC3\xA9 \xE2\x95\x94.TXT");

  for (const std::string bad : {"\xE2\x82\xAC", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
    std::string out;
    EXPECT_FALSE(platform::Utf8ToCp437(bad, out)) << "no code page 437 form: " << bad;
  }
}

}  // namespace

// The expanders inside the built extractor: the stops and their messages, the memory they need,
// on redirected output and on a pseudo-terminal. (The real archives: driver/extract_test.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/extractor/driver/extractor_run.h"
#include "tests/extractor/expand/mem_io.h"
#include "tests/support/pty_session.h"
#include "tests/support/vyxo_text.h"

namespace vyxtest {
namespace {

class ExpandRun : public ExtractorRun {
 protected:
  // Runs with redirected output, as RunOn does; only the memory the extractor is told it has
  // changes, through DOS_MEMORY_KB in its environment.
  RunResult RunWithMemory(const ArchiveBuilder& archive, int kilobytes) {
    RunOptions options;
    options.environment.emplace_back("DOS_MEMORY_KB", std::to_string(kilobytes));
    return RunOn(archive, {}, options);
  }

  // The same run on a pseudo-terminal.
  std::unique_ptr<vyxtest::PtySession> StartOnPty(const ArchiveBuilder& archive) {
    // The archive has to be in place before the session starts, because the program is already
    // running when this returns. The argument is plain ARC, without the extension. Callers wait
    // for a text or for the exit before they look at the results.
    Put("ARC.VYX", archive.bytes());
    vyxtest::PtyOptions options;
    options.workingDirectory = work().string();
    options.environment = {"DOS_DRIVE_C=" + drive.path().string()};
    return std::make_unique<vyxtest::PtySession>(std::string(VYX_BIN_DIR) + "/vyxo",
                                                  std::vector<std::string>{"ARC"}, options);
  }
};

// Codes are 9 bits wide, low bit first: 65, 256, 3, 66. The length is given because the second
// byte is zero, which would end a plain C string. The 4 bits left over are too few for another
// code.
const std::string kAbEscape3 = std::string("\x41\x00\x0E\x10\x02", 5);  // A, 256 3, B
// The codes are 65 66 257 256 2 65 257. The partial clear (256 2) frees 257 while it is still the
// previous code, so the next code, 65, hands 257 out again as a child of itself. The last 257 then
// walks in a circle, never reaching a literal, until the stack is full.
const std::string kStackOverflow = std::string("\x41\x84\x04\x04\x28\x20\x48\x40", 8);  // ABABA

// The codes start at 9 bits and 8192 needs 14, so five widening escapes (256 1) must come first.
// The table ends at 8191, which makes 8192 the lowest code above it.
std::string FiveEscapesThenInvalid() {
  std::vector<std::pair<unsigned, unsigned>> codes = {{9, 65}};
  for (unsigned width = 9; width < 14; ++width)
    codes.insert(codes.end(), {{width, 256}, {width, 1}});
  codes.push_back({14, 8192});
  return Codes(codes);
}

// Output is redirected here, so the prompt stays in the text and "done" follows it on the same
// line. The B after the escape still comes out.
TEST_F(ExpandRun, BadEscapeWaitsForAKeyAndDecodingGoesOn) {
  const RunResult r =
      RunOn(ArchiveBuilder().Add(PackedEntrySpec("A.TXT", 1, kAbEscape3, "AB")).End());
  EXPECT_EQ(r.output, kBanner +
                          "Extracting: A.TXT ...    \r\n"
                          "Encountered code 256 not followed by 1 or 2!\r\n\r\n"
                          "Press a key to continue ... done\r\n2");
  EXPECT_EQ(Get("A.TXT"), "AB");
}

// The walk fails on the seventh code, after five bytes have been put. Those five must reach the
// file although the program ends there and B.TXT is never begun.
TEST_F(ExpandRun, StackOverflowFlushesWhatWasExpandedAndEnds) {
  const RunResult r = RunOn(ArchiveBuilder()
                                .Add(PackedEntrySpec("A.TXT", 1, kStackOverflow, "ABABA"))
                                .Stored("B.TXT", "never")
                                .End());
  EXPECT_EQ(r.output, kBanner + "Extracting: A.TXT ...    \r\nStack Overflow (8192)!\r\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(Get("A.TXT"), "ABABA");
  EXPECT_FALSE(Has("B.TXT"));
}

TEST_F(ExpandRun, CodeAboveTheTableEndsTheProgram) {
  const RunResult r = RunOn(ArchiveBuilder()
                                .Add(PackedEntrySpec("A.TXT", 1, FiveEscapesThenInvalid(), "A"))
                                .Stored("B.TXT", "never")
                                .End());
  EXPECT_EQ(r.output, kBanner + "Extracting: A.TXT ...    " + Fatal("Invalid code encountered!"));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(Has("B.TXT"));
}

// One byte holds 8 bits, one short of the first code. That counts as an empty entry rather than an
// error, and the expected text is empty too, so no CRC warning appears.
TEST_F(ExpandRun, EntryWithFewerThanNineBitsWritesNothingAndTheWalkGoesOn) {
  const RunResult r = RunOn(
      ArchiveBuilder().Add(PackedEntrySpec("A.TXT", 1, "\x41", "")).Stored("B.TXT", "bee").End());
  EXPECT_EQ(r.output, kBanner + Extracted("A.TXT", 0) + Extracted("B.TXT", 3));
  EXPECT_EQ(Get("A.TXT"), "");
  EXPECT_EQ(Get("B.TXT"), "bee");
}

TEST_F(ExpandRun, ShortReducedDataStopsWhereItEndsAndFailsTheCrc) {
  // The data holds two bytes while the entry is described as the six of ABCDEF, so the decoder
  // runs out before the size is reached.
  EntrySpec e = PackedEntrySpec("R.BIN", 2, PlainReduced("AB"), "ABCDEF");
  const RunResult r = RunOn(ArchiveBuilder().Add(e).Stored("B.TXT", "bee").End());
  const std::string expected = "AB";
  EXPECT_EQ(Get("R.BIN"), expected);
  EXPECT_EQ(r.output, kBanner + CrcWarning("R.BIN", ArchiveCrc("ABCDEF"), expected) +
                          Extracted("B.TXT", 3));
}

// I/O buffers: 2 x 513 paragraphs. Unshrink: 2561 + 992 + 1025 more; unreduce: 545 + 257.
TEST_F(ExpandRun, NotEnoughMemoryLeavesAnEmptyFileAndTheWalkGoesOn) {
  const std::string shrunk = "\x41\x02\x02";
  const std::string reduced = PlainReduced("AB");
  const ArchiveBuilder archive = ArchiveBuilder()
                                     .Add(PackedEntrySpec("S1.TXT", 1, shrunk, "AAA"))
                                     .Add(PackedEntrySpec("R.TXT", 2, reduced, "AB"))
                                     .Add(PackedEntrySpec("S2.TXT", 1, shrunk, "AAA"))
                                     .End();
  const auto noMemory = [](const std::string& name, const std::string& what) {
    return "Extracting: " + name + " ...    Not enough memory available to " + what +
           "!\r\nSkipping " + name + " ...\r\n done\r\n0";
  };
  // A paragraph is 16 bytes, 64 to the KiB. The node table brings the need to 1026 + 2561 = 3587
  // paragraphs, three more than 56 KiB gives. All of unshrink takes 5604, between 87 KiB (5568)
  // and 88 KiB (5632). Unreduce takes 1026 + 545 + 257 = 1828, between 28 KiB (1792) and 29 KiB
  // (1856).
  struct Case {
    int kilobytes;
    bool shrinkFits, reduceFits;
  };
  // 56 KiB: no node table; 57 and 72: no free list; 87: no stack (each time the reduced entry,
  // needing far less, shows that what was obtained has been given back); 88: everything.
  // 28 KiB: no window; 24: no follower sets; 29: unreduce fits.
  for (const Case& c : std::vector<Case>{{56, false, true},
                                         {57, false, true},
                                         {72, false, true},
                                         {87, false, true},
                                         {88, true, true},
                                         {24, false, false},
                                         {28, false, false},
                                         {29, false, true}}) {
    SCOPED_TRACE(c.kilobytes);
    const RunResult r = RunWithMemory(archive, c.kilobytes);
    const std::string s = c.shrinkFits ? Extracted("S1.TXT", 3) : noMemory("S1.TXT", "unshrink");
    // At 88 KiB only 28 paragraphs are spare, so the second shrunk entry fits only if the two
    // entries before it gave their memory back.
    const std::string s2 = c.shrinkFits ? Extracted("S2.TXT", 3) : noMemory("S2.TXT", "unshrink");
    const std::string rd = c.reduceFits ? Extracted("R.TXT", 2) : noMemory("R.TXT", "unreduce");
    EXPECT_EQ(r.output, kBanner + s + rd + s2);
    EXPECT_EQ(Get("S1.TXT"), c.shrinkFits ? "AAA" : "");
    EXPECT_EQ(Get("R.TXT"), c.reduceFits ? "AB" : "");
    // All cases share one working directory. Without the removal, a file left by one case could be
    // taken for the output of the next.
    for (const char* name : {"S1.TXT", "R.TXT", "S2.TXT"}) std::filesystem::remove(work() / name);
  }
}

TEST_F(ExpandRun, BadEscapeOnTheConsoleShowsItsRowsWaitsAndDeletesThePrompt) {
  auto pty = StartOnPty(ArchiveBuilder().Add(PackedEntrySpec("A.TXT", 1, kAbEscape3, "AB")).End());
  ASSERT_TRUE(pty->WaitForText("Press a key to continue ...")) << pty->ScreenText();
  // The row is taken while the prompt is still waiting, since the cursor moves on after the key.
  // The rows above it are counted from here.
  const int row = pty->CursorY();
  EXPECT_EQ(pty->ScreenRow(row), "Press a key to continue ...");
  EXPECT_EQ(pty->ScreenRow(row - 1), "");
  EXPECT_EQ(pty->ScreenRow(row - 2), "Encountered code 256 not followed by 1 or 2!");
  // The redirected text has four spaces after the dots; on the screen the row compares without
  // them.
  EXPECT_EQ(pty->ScreenRow(row - 3), "Extracting: A.TXT ...");
  EXPECT_FALSE(pty->Exited());  // waiting for the key
  // The key is sent only once the program is reading for one.
  ASSERT_TRUE(pty->WaitForKeyRead()) << pty->ScreenText();
  pty->SendKeys("x");
  EXPECT_EQ(pty->WaitForExit(), 1);  // a bad escape: the entry is not taken as intact
  // The prompt was deleted and "done" written on its row; the leading space is the one that
  // separates the two in redirected output.
  EXPECT_EQ(pty->ScreenRow(row), " done") << pty->ScreenText();
  EXPECT_EQ(pty->ScreenRow(row - 2), "Encountered code 256 not followed by 1 or 2!");
  EXPECT_EQ(pty->ScreenText().find("Press a key"), std::string::npos) << pty->ScreenText();
  EXPECT_EQ(Get("A.TXT"), "AB");
}

// Both stops end with exit code 2 and without a key press, but only the invalid code adds
// "Returning to DOS". The second archive names its entry B.TXT, so it does not meet the A.TXT that
// the first run left behind.
TEST_F(ExpandRun, StopsOnTheConsole) {
  {
    auto pty = StartOnPty(
        ArchiveBuilder().Add(PackedEntrySpec("A.TXT", 1, kStackOverflow, "ABABA")).End());
    EXPECT_EQ(pty->WaitForExit(), 2);
    const std::string screen = pty->ScreenText();
    EXPECT_NE(screen.find("Extracting: A.TXT ...\nStack Overflow (8192)!\n"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Returning to DOS"), std::string::npos) << screen;
    EXPECT_EQ(Get("A.TXT"), "ABABA");
  }
  {
    auto pty = StartOnPty(
        ArchiveBuilder().Add(PackedEntrySpec("B.TXT", 1, FiveEscapesThenInvalid(), "A")).End());
    EXPECT_EQ(pty->WaitForExit(), 2);
    const std::string screen = pty->ScreenText();
    EXPECT_NE(screen.find("Extracting: B.TXT ...\nInvalid code encountered!\nReturning to DOS\n"),
              std::string::npos)
        << screen;
  }
}

}  // namespace
}  // namespace vyxtest

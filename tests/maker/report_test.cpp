// What vyxa tells: one line for each kind of problem with its count and first names (every
// line with -v), and nothing of a host name that a terminal would take as a command.
#include "maker/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/file_tree.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::Vyxa;
using vyxtest::TempDir;

// Splits at each newline: "a\nb\n" gives {"a", "b"}. Text after the last newline is dropped, so an
// error line printed without its newline would be missing from the count below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(VyxaSummary, OneLineForEachKindWithItsCountAndEveryLineWithVerbose) {
  TempDir dir;
  // 7 characters and 72 make 79, the most a stored path may have; the digit and ".TXT" bring each
  // to 84, so all five are refused.
  const std::string longDir = "TREE/L/" + std::string(72, 'x');
  for (int i = 1; i <= 5; ++i) dir.Write(longDir + std::to_string(i) + ".TXT", "long");
  // "longname1" has nine characters before the dot, one more than 8.3 allows.
  for (int i = 1; i <= 4; ++i) dir.Write("TREE/longname" + std::to_string(i) + ".txt", "not 8.3");
  dir.Write("TREE/OK.TXT", "fine");
  fs::create_symlink("NOWHERE", dir.path() / "TREE/BROKEN1");
  fs::create_symlink("NOWHERE", dir.path() / "TREE/BROKEN2");
  // A FIFO met while walking a directory is passed over, whereas one named as an argument is read.
  ASSERT_EQ(mkfifo((dir.path() / "TREE/FIFO").c_str(), 0600), 0);

  const auto r = Vyxa(dir, {"-r", "A.VYX", "TREE"});
  EXPECT_EQ(r.exitCode, 1);  // inputs were passed over
  EXPECT_EQ(r.output, "");
  const std::string l = "TREE/L/" + std::string(72, 'x');
  // Compared whole, so the order of the kinds counts too. Two links are both named, without
  // "e.g."; the lone FIFO gets a plain line; five and four problems are cut to three names and the
  // -v hint.
  EXPECT_EQ(r.errors,
            "vyxa: 2 files not stored: broken symbolic links: TREE/BROKEN1, TREE/BROKEN2\n"
            "vyxa: TREE/FIFO: a FIFO, passed over\n"
            "vyxa: 5 files not stored: paths longer than 79 characters, e.g. " +
                l + "1.TXT, " + l + "2.TXT, " + l + "3.TXT (-v lists all)\n" +
                "vyxa: 4 names are not DOS 8.3 names, which a DOS extractor would cut "
                "(--dos-names stores short forms), e.g. TREE/longname1.txt, TREE/longname2.txt, "
                "TREE/longname3.txt (-v lists all)\n");
  // The four long names and OK.TXT: a name that is not 8.3 is only warned of, and still stored.
  EXPECT_NE(Vyxa(dir, {"-l", "A.VYX"}).output.find(" 5 entries\n"), std::string::npos);

  const auto all = Vyxa(dir, {"-v", "-r", "B.VYX", "TREE"});
  EXPECT_EQ(all.exitCode, 1);
  const auto lines = Lines(all.errors);
  // Links, FIFO, long paths and names that are not 8.3: twelve lines, one for each problem.
  EXPECT_EQ(lines.size(), 2u + 1u + 5u + 4u) << all.errors;
  for (int i = 1; i <= 5; ++i) {
    EXPECT_NE(all.errors.find("vyxa: " + l + std::to_string(i) +
                              ".TXT: refused: the name is longer than the 79 characters"),
              std::string::npos)
        << all.errors;
  }
  // rfind from position 0 can match only at the start, so this is a prefix test: a summary such as
  // "vyxa: 5 files" would fail it.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("vyxa: TREE/", 0), 0u) << line;
}

TEST(VyxaSummary, ExtractionSumsUpFilesKept) {
  TempDir dir;
  dir.Write("A.VYX", vyxtest::ArchiveBuilder()
                         .Stored("A.TXT", "new")
                         .Stored("B.TXT", "new")
                         .Stored("C.TXT", "new")
                         .Stored("D.TXT", "new")
                         .End()
                         .bytes());
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"})
    dir.Write(std::string("OUT/") + name, "old");
  // "*" selects the four entries; with NONE alone no file would be tried, and nothing would be
  // kept.
  const auto r = Vyxa(dir, {"-x", "-n", "-d", "OUT", "A.VYX", "*", "NONE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors,
            "vyxa: 4 files exist, not replaced, e.g. A.TXT, B.TXT, C.TXT (-v lists all)\n"
            "vyxa: NONE: no entry matches\n");
}

TEST(VyxaPrintable, ControlBytesOfAHostNameNeverReachTheTerminal) {
  // A title set and the screen cleared (a name that code page 437 can hold); a C1 control
  // sequence introducer, a byte that is no UTF-8 and a change of writing direction (one that
  // it cannot).
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J.TXT";
  const std::string shown = "?]0;owned??[2J.TXT";
  // The literal is split because a hex escape takes every hex digit that follows: "\x9b1" would be
  // read as one number too large for a char.
  const std::string odd =
      "\xc2\x9b"
      "1m\xff\xe2\x80\xae.TXT";
  // One mark for each character or stray byte, not for each byte: the two bytes of C2 9B give one,
  // FF one, and the three of E2 80 AE one.
  const std::string oddShown = "?1m??.TXT";
  TempDir dir;
  dir.Write("D/" + hostile, "x");
  dir.Write("D/" + odd, "x");
  dir.Write("D/OK.TXT", "x");
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a line of the output or the errors
  };
  // Run in order in one directory: the -x case reads the A.VYX that the first case made.
  const std::vector<Case> cases = {
      {{"-r", "A.VYX", "D"}, "vyxa: D/" + shown + ": refused: the name reaches outside"},
      {{"-v", "-r", "B.VYX", "D"}, "vyxa: D/" + oddShown + ": refused: the name has no code"},
      {{"-r", "--dos-names", "C.VYX", "D/" + hostile}, "D/" + shown + " -> "},
      {{"-x", "A.VYX", hostile}, "vyxa: " + shown + ": no entry matches"},
      {{"-l", hostile + ".VYX"}, "vyxa: " + shown + ".VYX: No such file"},
      {{"-t", odd + ".VYX"}, "vyxa: " + oddShown + ".VYX: No such file"},
      {{"-m", hostile, "A.VYX", "D"}, "vyxa: unknown method '" + shown + "'"},
  };
  for (const Case& c : cases) {
    const auto r = Vyxa(dir, c.args);
    // Joined, so that a case need not say which stream carries its line.
    const std::string all = r.output + r.errors;
    EXPECT_NE(all.find(c.expected), std::string::npos) << c.args[1] << "\n" << all;
    for (const char ch : all) {
      // Where char is signed, bytes from 0x80 up would be negative and fail the test against 0x20.
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F && b != 0xFF))
          << c.args[1] << ": byte " << int{b} << " in\n"
          << vyxtest::EscapeBytes(all);
    }
    // The loop above lets these through, since each of their bytes is also found in harmless UTF-8
    // text; they must be sought as whole sequences.
    EXPECT_EQ(all.find("\xc2\x9b"), std::string::npos) << c.args[1];
    EXPECT_EQ(all.find("\xe2\x80\xae"), std::string::npos) << c.args[1];
  }
}

TEST(VyxaPrintable, TextAndCounts) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The string with a NUL gives its length, 8, or it would end after "a". Tab and newline are
  // replaced as well. A surrogate's three bytes become one mark, an overlong form's two bytes two,
  // and a lead byte without its continuation one, with the "(" after it kept.
  const std::vector<Case> cases = {
      {"plain/name.txt", "plain/name.txt"},
      {"caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80"},
      {std::string("a\0b\tc\nd\x7f", 8), "a?b?c?d?"},
      {"\xc2\x85\xc2\x9f\xc2\xa0", "??\xc2\xa0"},     // C1 controls; the no-break space stays
      {"\xe2\x81\xa6x\xe2\x80\x8f", "?x?"},           // isolates and marks of direction
      {"\xc3\x28 \xed\xa0\x80 \xc0\xaf", "?( ? ??"},  // cut short, surrogate, overlong
      {"end\xe2\x82", "end?"},                        // cut short by the end
  };
  for (const Case& c : cases) EXPECT_EQ(vyxa::Printable(c.in), c.out) << vyxtest::EscapeBytes(c.in);
  EXPECT_EQ(vyxa::CountText(0), "0");
  // The largest count without a comma; from four digits on, groups of three are split off from the
  // right.
  EXPECT_EQ(vyxa::CountText(999), "999");
  EXPECT_EQ(vyxa::CountText(4870), "4,870");
  EXPECT_EQ(vyxa::CountText(1234567), "1,234,567");
}

}  // namespace

// The extractor on a terminal: the overwrite question answered by keys, and the progress rows
// as the cursor moves leave them on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/vyxo_text.h"

namespace vyxtest {
namespace {

class DialogueTest : public ::testing::Test {
 protected:
  DialogueTest() { std::filesystem::create_directory(work()); }
  std::filesystem::path work() const { return drive.path() / "WORK"; }

  std::unique_ptr<vyxtest::PtySession> Start(const ArchiveBuilder& archive) {
    return StartVyxoOn(drive, archive);
  }
  static std::vector<std::string> Rows(const vyxtest::PtySession& s) { return RowsBelowBanner(s); }

  TempDir drive;
};

TEST_F(DialogueTest, BannerAndProgressRows) {
  auto s = Start(ArchiveBuilder().Stored("A.TXT", "hello").Stored("B.TXT", "12345678901").End());
  ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  EXPECT_EQ(s->ScreenRow(1), "");
  EXPECT_EQ(s->ScreenRow(2), "VYXo - VYX archive extractor");
  EXPECT_EQ(s->ScreenRow(3), "Version 1.7 - Compiled on December 25, 1998");
  EXPECT_EQ(s->ScreenRow(4), "");
  // Each count was written over by the next row; the last one was cleared at the end.
  EXPECT_EQ(Rows(*s),
            (std::vector<std::string>{"Extracting: A.TXT ... done", "Extracting: B.TXT ... done"}))
      << s->ScreenText();
  EXPECT_EQ(s->CursorX(), 1);
  EXPECT_EQ(s->CursorY(), 7);
}

TEST_F(DialogueTest, CrcWarningLeavesDoneOnARowOfItsOwn) {
  EntrySpec e;
  e.name = "A.TXT";
  e.data = "hello";
  e.crcGiven = true;
  e.crc = 0x12345678;
  auto s = Start(ArchiveBuilder().Add(e).End());
  ASSERT_EQ(s->WaitForExit(), 1) << s->ScreenText();
  EXPECT_EQ(Rows(*s), (std::vector<std::string>{
                          "Extracting: A.TXT ...",
                          CrcWarningRow("A.TXT"),
                          CrcValuesRow(0x12345678, "hello"),
                          " done",
                      }))
      << s->ScreenText();
}

TEST_F(DialogueTest, ControlBytesOfAStoredNameAreDrawnNotObeyed) {
  // A name that tries to clear the screen and move the cursor is no DOS file name: it is
  // passed over, and shows as text on the screen.
  EntrySpec e;
  e.name = "\x1b[2J\x1b[1;1HA.TXT";
  e.data = "x";
  auto s = Start(ArchiveBuilder().Add(e).End());
  ASSERT_EQ(s->WaitForExit(), 1) << s->ScreenText();
  EXPECT_EQ(s->ScreenRow(2), "VYXo - VYX archive extractor");
  const std::string drawn = "\xE2\x86\x90[2J\xE2\x86\x90[1;1HA.TXT";
  EXPECT_EQ(Rows(*s),
            (std::vector<std::string>{"Unsafe file name " + drawn, "Skipping " + drawn + " ..."}))
      << s->ScreenText();
}

TEST_F(DialogueTest, OverwriteAnswers) {
  struct Case {
    const char* what;
    std::string keys;
    bool replaced;
    std::string echo;  // what the echoed key shows on the screen
  };
  // The console draws the Escape key's character as the PC did, an arrow; Enter's carriage
  // return only moves the cursor.
  const std::vector<Case> cases = {{"y", "y", true, "y"},
                                   {"Y", "Y", true, "Y"},
                                   {"n", "n", false, "n"},
                                   {"Enter", "\r", false, ""},
                                   {"Escape", "\x1b", false, "\xE2\x86\x90"},
                                   {"x", "x", false, "x"}};
  for (const Case& c : cases) {
    drive.Write("WORK/A.TXT", "old");
    auto s = Start(ArchiveBuilder().Stored("A.TXT", "new").End());
    ASSERT_TRUE(s->WaitForText("WARNING: A.TXT already exists.  Overwrite (Y/N)?"))
        << c.what << "\n"
        << s->ScreenText();
    ASSERT_TRUE(s->WaitForKeyRead()) << c.what << "\n" << s->ScreenText();
    s->SendKeys(c.keys);
    ASSERT_EQ(s->WaitForExit(), 0) << c.what;
    EXPECT_EQ(drive.Read("WORK/A.TXT"), c.replaced ? "new" : "old") << c.what;
    const std::string question = "WARNING: A.TXT already exists.  Overwrite (Y/N)?";
    std::vector<std::string> expected = {c.echo.empty() ? question : question + " " + c.echo};
    if (c.replaced) expected.push_back("Extracting: A.TXT ... done");
    EXPECT_EQ(Rows(*s), expected) << c.what << "\n" << s->ScreenText();
  }
}

// Keys typed before vyxo asks wait for it and answer the questions in turn, one key each.
TEST_F(DialogueTest, KeysTypedAheadAnswerTheQuestionsInTurn) {
  drive.Write("WORK/A.TXT", "old");
  drive.Write("WORK/B.TXT", "old");
  auto s = Start(ArchiveBuilder().Stored("A.TXT", "new").Stored("B.TXT", "new").End());
  s->SendKeys("ny");
  ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  EXPECT_EQ(drive.Read("WORK/A.TXT"), "old");
  EXPECT_EQ(drive.Read("WORK/B.TXT"), "new");
  for (const char* answered : {"WARNING: A.TXT already exists.  Overwrite (Y/N)? n",
                               "WARNING: B.TXT already exists.  Overwrite (Y/N)? y"}) {
    EXPECT_NE(s->ScreenText().find(answered), std::string::npos) << s->ScreenText();
  }
}

TEST_F(DialogueTest, YesToADirectoryOrAReadOnlyFileFailsTheCreate) {
  std::filesystem::create_directory(work() / "D.TXT");
  drive.Write("WORK/R.TXT", "keep");
  std::filesystem::permissions(work() / "R.TXT", std::filesystem::perms::owner_read);
  auto s =
      Start(ArchiveBuilder().Stored("D.TXT", "d").Stored("R.TXT", "r").Stored("C.TXT", "c").End());
  ASSERT_TRUE(s->WaitForText("WARNING: D.TXT already exists.  Overwrite (Y/N)?"));
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("y");
  ASSERT_TRUE(s->WaitForText("WARNING: R.TXT already exists.  Overwrite (Y/N)?"));
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("Y");
  ASSERT_EQ(s->WaitForExit(), 1);  // neither could be created
  EXPECT_EQ(Rows(*s), (std::vector<std::string>{
                          "WARNING: D.TXT already exists.  Overwrite (Y/N)? y",
                          "Access Denied",
                          "Could not open output file D.TXT!  Skipping to next file ...",
                          "WARNING: R.TXT already exists.  Overwrite (Y/N)? Y",
                          "Access Denied",
                          "Could not open output file R.TXT!  Skipping to next file ...",
                          "Extracting: C.TXT ... done",
                      }))
      << s->ScreenText();
  EXPECT_EQ(drive.Read("WORK/R.TXT"), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(work() / "D.TXT"));
}

}  // namespace
}  // namespace vyxtest

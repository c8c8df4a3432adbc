// COPY, DEL and DELTREE through the built interpreter.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/command/command_run.h"

namespace vyxtest {
namespace {

namespace fs = std::filesystem;

// Outputs are compared whole, so the width counts: eight spaces and one digit make a nine-column
// number. The interpreter ends its lines with CR LF, while the scripts that PutProgram writes end
// theirs with LF alone.
const std::string kOneCopied = "        1 file(s) copied\r\n";
const std::string kNoneCopied = "        0 file(s) copied\r\n";

using CommandCopy = CommandRun;

TEST_F(CommandCopy, CopiesAFileWhole) {
  // Larger than the copy buffer, with every byte value, so that each block boundary shows.
  std::string bytes;
  // Since 7 is odd, each run of 256 bytes holds every value once, and i / 256 shifts the next run
  // by one: byte 0 is 0, byte 256 is 1792 + 1, which masks to 1. No two runs are alike within
  // 40000 bytes, so a block lost, repeated or swapped changes the contents.
  for (int i = 0; i < 40000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
  Put("WORK/install.qv", bytes);
  const RunResult r = Run("COPY INSTALL.QV VYXO.EXE");
  EXPECT_EQ(r.output, kOneCopied);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(drive.Read("WORK/VYXO.EXE"), bytes);
  EXPECT_EQ(drive.Read("WORK/install.qv"), bytes);
}

// The copy is looked for as readme.txt, the spelling typed in the command, although the source on
// disk is README.TXT.
TEST_F(CommandCopy, CopiesIntoADirectoryUnderTheSourcesName) {
  Put("WORK/DOCS/README.TXT", "read me");
  fs::create_directory(drive.path() / "Out");
  for (const std::string target : {"C:\\OUT", "..\\out\\"}) {
    const RunResult r = Run("copy docs\\readme.txt " + target);
    EXPECT_EQ(r.output, kOneCopied) << target;
    EXPECT_EQ(drive.Read("Out/readme.txt"), "read me") << target;
    // Without this the second target form would find the first one's copy and pass without copying
    // anything.
    fs::remove(drive.path() / "Out/readme.txt");
  }
}

TEST_F(CommandCopy, ReportsAMissingSourceAndOneOntoItself) {
  RunResult r = Run("COPY NOPE.TXT C:\\NEW.TXT");
  // A failed copy prints its reason and then still the count line, and the exit code becomes 1.
  EXPECT_EQ(r.output, "File not found - NOPE.TXT\r\n" + kNoneCopied);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(drive.Exists("NEW.TXT"));

  // Creating the target first would have emptied the source.
  Put("WORK/same.txt", "stays whole");
  // The dot names the current directory, so the target becomes SAME.TXT in WORK. That is the
  // source itself, though its name on disk is in lower case; comparing the spellings alone would
  // miss it.
  r = Run("COPY SAME.TXT .");
  EXPECT_EQ(r.output, "File cannot be copied onto itself\r\n" + kNoneCopied);
  EXPECT_EQ(drive.Read("WORK/same.txt"), "stays whole");
}

TEST_F(CommandCopy, KeepsTheHostModeSoACopiedProgramRuns) {
  PutProgram("WORK/INSTALL.QV", "extractor");
  // 0640 gives others no access, so a copy made with the usual default mode of 0644 would show up
  // in the check below.
  Put("WORK/NOTES.TXT", "private", 0640);
  EXPECT_EQ(Run("COPY INSTALL.QV VYXO.EXE").output, kOneCopied);
  EXPECT_EQ(Run("COPY NOTES.TXT C:\\NOTES.TXT").output, kOneCopied);
  EXPECT_EQ(ModeOf(work() / "VYXO.EXE"), 0755u);
  EXPECT_EQ(ModeOf(drive.path() / "NOTES.TXT"), 0640u);
  // Running the copy proves that the execute bits came along, and the script echoes its arguments
  // to show that they arrive unchanged.
  EXPECT_EQ(Run("VYXO.EXE PBBS.VYX C:\\PELOXBBS").output, "extractor PBBS.VYX C:\\PELOXBBS\n");
}

using CommandDel = CommandRun;

TEST_F(CommandDel, DeletesOneFileOrEveryWildcardMatch) {
  struct Case {
    std::string line;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  } cases[] = {
      {"DEL VYXO.EXE", {"VYXO.EXE"}, {"a.txt", "B.TXT", "c.dat", "SUB.TXT"}},
      {"erase vyxo.exe", {"VYXO.EXE"}, {"a.txt"}},
      // Directories are no files: SUB.TXT stays. Names match case-insensitively.
      {"DEL *.TXT", {"a.txt", "B.TXT"}, {"c.dat", "VYXO.EXE", "SUB.TXT"}},
      {"DEL ?.*", {"a.txt", "B.TXT", "c.dat"}, {"VYXO.EXE"}},
      {"DEL C:\\WORK\\*.*", {"a.txt", "B.TXT", "c.dat", "VYXO.EXE"}, {"SUB.TXT", "SUB.TXT/x"}},
  };
  for (const Case& c : cases) {
    for (const char* name : {"VYXO.EXE", "a.txt", "B.TXT", "c.dat", "SUB.TXT/x"}) {
      Put(std::string("WORK/") + name, "x");
    }
    const RunResult r = Run(c.line);
    EXPECT_EQ(r.output, "") << c.line;
    EXPECT_EQ(r.exitCode, 0) << c.line;
    for (const std::string& name : c.gone) EXPECT_FALSE(drive.Exists("WORK/" + name)) << c.line;
    for (const std::string& name : c.kept) EXPECT_TRUE(drive.Exists("WORK/" + name)) << c.line;
  }
}

TEST_F(CommandDel, ReportsNothingFoundAndRefusesAReadOnlyFile) {
  RunResult r = Run("DEL *.BAK");
  EXPECT_EQ(r.output, "File not found\r\n");
  EXPECT_EQ(r.exitCode, 1);

  // On a POSIX system, removing a file needs write permission on its directory, not on the file.
  // The refusal must therefore come from the interpreter looking at the file's mode.
  Put("WORK/KEEP.TXT", "keep", 0444);
  Put("WORK/DROP.TXT", "drop");
  r = Run("DEL *.TXT");
  EXPECT_EQ(r.output, "Access denied - KEEP.TXT\r\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(drive.Exists("WORK/KEEP.TXT"));
  // One refused file does not end the wildcard run: the other match still goes, and only the exit
  // code and the message tell of the refusal.
  EXPECT_FALSE(drive.Exists("WORK/DROP.TXT"));
}

using CommandDeltree = CommandRun;

TEST_F(CommandDeltree, RemovesATreeButNeverFollowsALink) {
  Put("WORK/PELOXBBS/MAIN.EXE", "m");
  Put("WORK/PELOXBBS/MENUS/A.MNU", "a");
  Put("WORK/PELOXBBS/MENUS/DEEP/B.MNU", "b");
  // Unlike DEL, DELTREE removes a read-only file too.
  Put("WORK/PELOXBBS/DATA/LOCKED.DAT", "r", 0444);
  fs::create_directories(work() / "PELOXBBS/EMPTY");
  // Outside the tree: a directory and a file that links inside it point at.
  Put("OUTSIDE/PRECIOUS.TXT", "keep");
  Put("OUTSIDE.TXT", "keep too", 0444);
  fs::create_directory_symlink(drive.path() / "OUTSIDE", work() / "PELOXBBS/MENUS/TOOUT");
  fs::create_symlink(drive.path() / "OUTSIDE.TXT", work() / "PELOXBBS/FILE.LNK");
  // A test for existence that follows links would take this one for missing and leave it behind,
  // and its directory could then not be removed.
  fs::create_symlink(drive.path() / "NOWHERE", work() / "PELOXBBS/DANGLING");
  // The name differs from the tree's only in its last letter, so a match on part of the name would
  // take it as well.
  Put("WORK/PELOXBBX/NEIGHBOUR.TXT", "n");

  const RunResult r = Run("DELTREE /Y peloxbbs");
  EXPECT_EQ(r.output, "Deleting PELOXBBS...\r\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(drive.Exists("WORK/PELOXBBS"));
  EXPECT_EQ(drive.Read("OUTSIDE/PRECIOUS.TXT"), "keep");
  EXPECT_EQ(drive.Read("OUTSIDE.TXT"), "keep too");
  // chmod follows links, so clearing the read-only state through FILE.LNK before deleting it would
  // have changed this mode.
  EXPECT_EQ(ModeOf(drive.path() / "OUTSIDE.TXT"), 0444u);
  EXPECT_TRUE(drive.Exists("WORK/PELOXBBX/NEIGHBOUR.TXT"));
}

TEST_F(CommandDeltree, ALinkNamedItselfGoesAloneAndAFileIsDeleted) {
  Put("OUTSIDE/PRECIOUS.TXT", "keep");
  fs::create_directory_symlink(drive.path() / "OUTSIDE", work() / "LINKED");
  Put("WORK/LONE.TXT", "x", 0444);
  // NOSUCH matches nothing and is passed over without a message; the two names before it are
  // handled in the order given.
  const RunResult r = Run("deltree /y LINKED LONE.TXT NOSUCH");
  EXPECT_EQ(r.output, "Deleting LINKED...\r\nDeleting LONE.TXT...\r\n");
  EXPECT_FALSE(drive.Exists("WORK/LINKED"));
  EXPECT_FALSE(drive.Exists("WORK/LONE.TXT"));
  EXPECT_EQ(drive.Read("OUTSIDE/PRECIOUS.TXT"), "keep");
}

TEST_F(CommandDeltree, AsksWithoutTheSwitch) {
  Put("WORK/OLD/X.TXT", "x");
  RunOptions no;
  no.input = "n\n";
  RunResult r = Run("DELTREE OLD", no);
  // The answer itself is not echoed into the output: after the prompt comes only the line end.
  EXPECT_EQ(r.output, "Delete directory \"OLD\" and all its subdirectories? [yn] \r\n");
  EXPECT_TRUE(drive.Exists("WORK/OLD/X.TXT"));
  RunOptions yes;
  yes.input = "y\n";
  // The refused run must have left the tree whole, since this one deletes the same OLD.
  r = Run("DELTREE OLD", yes);
  EXPECT_EQ(r.output,
            "Delete directory \"OLD\" and all its subdirectories? [yn] \r\nDeleting OLD...\r\n");
  EXPECT_FALSE(drive.Exists("WORK/OLD"));
}

}  // namespace
}  // namespace vyxtest

// COPY, DEL and DELTREE through the built interpreter.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/command/command_run.h"
#include "tests/support/bounded_run.h"
#include "tests/support/private_mounts.h"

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

TEST_F(CommandCopy, CopiesIntoADirectoryUnderTheSourcesName) {
  Put("WORK/DOCS/README.TXT", "read me");
  fs::create_directory(drive.path() / "Out");
  struct Case {
    std::string line;
    std::string lands;  // below the drive's root
  };
  // With no target, the current directory (C:\WORK) is the target.
  for (const Case& c : {Case{"copy docs\\readme.txt C:\\OUT", "Out/readme.txt"},
                        Case{"copy docs\\readme.txt ..\\out\\", "Out/readme.txt"},
                        Case{"copy docs\\readme.txt", "WORK/readme.txt"}}) {
    const RunResult r = Run(c.line);
    EXPECT_EQ(r.output, kOneCopied) << c.line;
    EXPECT_EQ(r.exitCode, 0) << c.line;
    EXPECT_EQ(drive.Read(c.lands), "read me") << c.line;
    fs::remove(drive.path() / c.lands);
  }
  EXPECT_EQ(drive.Read("WORK/DOCS/README.TXT"), "read me");
}

TEST_F(CommandCopy, ReportsAMissingSourceAndOneOntoItself) {
  RunResult r = Run("COPY NOPE.TXT C:\\NEW.TXT");
  EXPECT_EQ(r.output, "File not found - NOPE.TXT\r\n" + kNoneCopied);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(drive.Exists("NEW.TXT"));

  // Creating the target first would have emptied the source; with no target, the current
  // directory is the target, and the same file.
  Put("WORK/same.txt", "stays whole");
  for (const std::string line : {"COPY SAME.TXT .", "COPY SAME.TXT"}) {
    r = Run(line);
    EXPECT_EQ(r.output, "File cannot be copied onto itself\r\n" + kNoneCopied) << line;
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(drive.Read("WORK/same.txt"), "stays whole") << line;
  }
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

// The same file under another name: a link to it, another name of it, the link as source.
TEST_F(CommandCopy, OntoTheSameFileUnderAnyNameChangesNothing) {
  Put("WORK/A.TXT", "precious");
  fs::create_symlink(work() / "A.TXT", work() / "L.TXT");
  ASSERT_EQ(link((work() / "A.TXT").c_str(), (work() / "H.TXT").c_str()), 0);
  fs::create_directory_symlink(work(), work() / "ALIAS");
  for (const std::string line : {"COPY A.TXT L.TXT", "COPY A.TXT H.TXT", "COPY L.TXT A.TXT",
                                 "COPY H.TXT a.txt", "COPY A.TXT C:\\WORK\\ALIAS\\A.TXT"}) {
    const RunResult r = Run(line);
    EXPECT_EQ(r.output, "File cannot be copied onto itself\r\n" + kNoneCopied) << line;
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(drive.Read("WORK/A.TXT"), "precious") << line;
    EXPECT_TRUE(fs::is_symlink(work() / "L.TXT")) << line;
    EXPECT_EQ(fs::hard_link_count(work() / "A.TXT"), 2u) << line;
  }
}

// A link where the copy goes is replaced itself; a link on the way to it is refused.
TEST_F(CommandCopy, ALinkAsTargetIsReplacedNeverWrittenThrough) {
  TempDir outside;
  outside.Write("T.TXT", "outside");
  Put("WORK/A.TXT", "copied");
  fs::create_symlink(outside.path() / "T.TXT", work() / "T.TXT");
  fs::create_symlink(outside.path() / "NEW.TXT", work() / "DANGLING.TXT");
  fs::create_directory_symlink(outside.path(), work() / "OUT");
  RunResult r = Run("COPY A.TXT T.TXT");
  EXPECT_EQ(r.output, kOneCopied);
  r = Run("COPY A.TXT DANGLING.TXT");
  EXPECT_EQ(r.output, kOneCopied);
  for (const char* name : {"WORK/T.TXT", "WORK/DANGLING.TXT"}) {
    EXPECT_FALSE(fs::is_symlink(drive.path() / name)) << name;
    EXPECT_EQ(drive.Read(name), "copied") << name;
  }
  r = Run("COPY A.TXT OUT\\B.TXT");
  EXPECT_EQ(r.output, "Access denied - OUT\\B.TXT\r\n" + kNoneCopied);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(outside.Read("T.TXT"), "outside");
  EXPECT_FALSE(outside.Exists("NEW.TXT"));
  EXPECT_FALSE(outside.Exists("B.TXT"));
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

// Nothing beyond a link on the way is deleted; a link named itself goes alone.
TEST_F(CommandDel, NeverDeletesThroughALink) {
  TempDir outside;
  outside.Write("ONE.TXT", "1");
  outside.Write("TWO.TXT", "2");
  fs::create_directory_symlink(outside.path(), work() / "LINK");
  fs::create_symlink(outside.path() / "ONE.TXT", work() / "ONE.LNK");
  RunResult r = Run("DEL LINK\\*.*");
  EXPECT_EQ(r.output, "Access denied - LINK\\ONE.TXT\r\nAccess denied - LINK\\TWO.TXT\r\n");
  EXPECT_EQ(r.exitCode, 1);
  r = Run("DEL ONE.LNK");
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work() / "ONE.LNK")));
  EXPECT_EQ(outside.Read("ONE.TXT"), "1");
  EXPECT_EQ(outside.Read("TWO.TXT"), "2");
}

using CommandDeltree = CommandRun;

TEST_F(CommandDeltree, NeverRemovesThroughALinkOnTheWay) {
  TempDir outside;
  outside.Write("SUB/KEEP.TXT", "keep");
  outside.Write("TOP.TXT", "top");
  fs::create_directory_symlink(outside.path(), work() / "LINK");
  for (const std::string line : {"DELTREE /Y LINK\\SUB", "DELTREE /Y LINK\\*.*"}) {
    const RunResult r = Run(line);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(outside.Read("SUB/KEEP.TXT"), "keep") << line;
    EXPECT_EQ(outside.Read("TOP.TXT"), "top") << line;
  }
  EXPECT_TRUE(fs::is_symlink(work() / "LINK"));
}

// Host names that DOS cannot spell go with the tree: the installer's second run depends on it.
TEST_F(CommandDeltree, RemovesEveryHostNameWhateverItsBytes) {
  Put("WORK/OLD/\xff\xfe.DAT", "not UTF-8");
  Put("WORK/OLD/DATA/\xe6\x97\xa5\xe6\x9c\xac.TXT", "no code page 437 form");
  Put("WORK/OLD/\xe2\x80\xae\xe6\x97\xa5/X", "in a directory of such a name");
  const RunResult r = Run("DELTREE /Y OLD");
  EXPECT_EQ(r.output, "Deleting OLD...\r\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(drive.Exists("WORK/OLD"));
}

// A racing process swaps a directory of the tree for a link to outside once the removal has
// begun inside it: at its first delete there, by the preloaded hook, so that the race always
// takes place. The removal goes on in the directory it holds open, the link is taken for what
// it is, and nothing outside is removed.
TEST_F(CommandDeltree, ADirectorySwappedForALinkMeanwhileLeadsNowhere) {
  TempDir outside;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) names.insert("F" + std::to_string(i) + ".DAT");
  // The same names inside and outside, so that a delete led astray would find its file.
  for (const std::string& name : names) {
    Put("WORK/T/A/" + name, "in");
    outside.Write(name, "out");
  }
  const fs::path swapped = drive.path() / "SWAPPED";
  RunOptions options;
  options.environment = {
      {"LD_PRELOAD", PreloadList(VYX_HOOK_PRELOAD)},
      {"VYX_HOOK", "unlink:F*.DAT:swap:" + (work() / "T" / "A").string() + ":" +
                       (work() / "T" / "MOVED").string() + ":" + outside.path().string()},
      {"VYX_HOOK_DONE", swapped.string()}};
  const RunResult r = Run("DELTREE /Y C:\\WORK\\T", options);
  ASSERT_TRUE(fs::exists(swapped)) << "the swap never came";
  // The link stood where a directory was to go: the removal says so in its exit code, and
  // takes the link itself and the directory it was working in all the same.
  EXPECT_EQ(r.output, "Deleting C:\\WORK\\T...\r\n") << r.errors;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work() / "T")));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(outside.path())) {
    left.insert(e.path().filename());
    EXPECT_EQ(ReadFile(e.path()), "out") << e.path();
  }
  EXPECT_EQ(left, names);
}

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

// What is mounted in a tree (a container's volume) comes from elsewhere: it stays, with all
// below it, and each mount point left is named; the rest of the tree goes.
TEST_F(CommandDeltree, LeavesWhatIsMountedInTheTreeAndNamesIt) {
  TempDir outside;
  outside.Write("keep/K.TXT", "keep");
  PrivateMounts mounts;
  if (!mounts.Unavailable().empty()) GTEST_SKIP() << mounts.Unavailable();
  Put("WORK/TREE/A.TXT", "a");
  Put("WORK/TREE/SUB/B.TXT", "b");
  mounts.Bind(outside.path(), work() / "TREE/SUB/MNT");
  mounts.Bind(outside.path() / "keep", work() / "WHOLE");
  const RunResult r = Run("DELTREE /Y C:\\WORK\\TREE WHOLE");
  EXPECT_EQ(r.output,
            "Deleting C:\\WORK\\TREE...\r\n"
            "Mount point not removed - C:\\WORK\\TREE\\SUB\\MNT\r\n"
            "Deleting WHOLE...\r\n"
            "Mount point not removed - WHOLE\r\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(drive.Exists("WORK/TREE/A.TXT"));
  EXPECT_FALSE(drive.Exists("WORK/TREE/SUB/B.TXT"));
  EXPECT_EQ(outside.Read("keep/K.TXT"), "keep");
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

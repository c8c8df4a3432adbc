// Command lines, batch files and programs by DOS name through the built interpreter.
#include <cctype>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/command/command_run.h"

namespace vyxtest {
namespace {

namespace fs = std::filesystem;

using CommandStart = CommandRun;

// Relative names would reach some other directory: nothing is done, as vyxo does nothing.
TEST_F(CommandStart, RefusesAWorkingDirectoryOnNoDrive) {
  Put("IMPORTANT.TXT", "keep");
  TempDir elsewhere;
  elsewhere.Write("HERE.TXT", "keep too");
  RunOptions options;
  options.workingDirectory = elsewhere.path();
  options.environment.emplace_back("DOS_DRIVE_C", drive.path().string());
  const RunResult r = RunProgram("command", {"/C", "DEL *.TXT"}, options);
  EXPECT_EQ(r.output, "The working directory is on no DOS drive.\r\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(drive.Read("IMPORTANT.TXT"), "keep");
  EXPECT_EQ(elsewhere.Read("HERE.TXT"), "keep too");
  // Its help changes nothing, and is given anywhere.
  EXPECT_EQ(RunProgram("command", {"--help"}, options).exitCode, 0);
}

using CommandBatchFile = CommandRun;

TEST_F(CommandBatchFile, TheInstallersOneShotFileRemovesTheTreeSilently) {
  Put("CRAP.BAT", "@echo off\r\ndeltree /y c:\\peloxbbs\r\n");
  Put("PELOXBBS/MENUS/MAIN.MNU", "m");
  Put("PELOXBBS/DATA/USERS.DAT", "u");
  Put("PELOXBBS/PBBS.EXE", "p");
  const RunResult r = Run("C:\\CRAP.BAT");
  // Echo is off, so this line is all that appears. The drive letter stays as typed, while the
  // directory is spelled as on disk.
  EXPECT_EQ(r.output, "Deleting c:\\PELOXBBS...\r\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(drive.Exists("PELOXBBS"));
  EXPECT_TRUE(drive.Exists("CRAP.BAT"));
}

// An echoed line is preceded by an empty line and the prompt. A leading @ hides just its own line,
// REM is echoed but prints nothing, and blank lines and labels leave no trace. "echo off" still
// shows, because it takes effect only after its own echo.
TEST_F(CommandBatchFile, EchoesEachLineAfterThePromptUntilEchoOff) {
  struct Case {
    std::string text;
    std::string output;
  } cases[] = {
      {"echo one\r\n@echo two\r\nREM note\r\n\r\n:label\r\necho off\r\necho three\r\nrem x\n",
       "\r\nC:\\WORK>echo one\r\none\r\ntwo\r\n\r\nC:\\WORK>REM note\r\n\r\nC:\\WORK>echo off\r\n"
       "three\r\n"},
      // LF alone ends a line; Ctrl-Z ends the file.
      {"@ECHO OFF\nECHO\nECHO.\nECHO ON\nECHO\n\x1A"
       "echo after the end\r\n",
       "ECHO is off\r\n\r\n\r\nC:\\WORK>ECHO\r\nECHO is on\r\n"},
      // Naming another batch file hands over to it for good.
      {"@echo off\r\nnext\r\necho not reached\r\n", "in next\r\n"},
  };
  Put("WORK/NEXT.BAT", "@echo in next\r\n");
  for (const Case& c : cases) {
    Put("WORK/SETUP.BAT", c.text);
    // By its name alone, and with its extension.
    for (const std::string line : {"setup", "SETUP.BAT"}) {
      EXPECT_EQ(Run(line).output, c.output) << c.text;
    }
  }
}

using CommandProgram = CommandRun;

TEST_F(CommandProgram, RunsByDosNameTryingExeComBatInOrder) {
  struct Case {
    std::vector<std::string> present;
    std::string output;
  } cases[] = {
      {{"TOOL.EXE", "TOOL.COM", "TOOL.BAT"}, "exe a b\n"},
      {{"tool.com", "TOOL.BAT"}, "com a b\n"},
      {{"Tool.Bat"}, "bat\r\n"},
  };
  for (const Case& c : cases) {
    // A TOOL.EXE left from the case before would win over the files of this one. The last case
    // leaves only Tool.Bat, which the check after the loop runs.
    fs::remove_all(work());
    fs::create_directory(work());
    for (const std::string& name : c.present) {
      // Each program prints its own extension in lower case, so the output tells which of the
      // candidates was started.
      std::string extension = name.substr(name.size() - 3);
      for (char& ch : extension) ch = static_cast<char>(std::tolower(ch));
      if (extension == "bat") {
        Put("WORK/" + name, "@echo bat\r\n");
      } else {
        PutProgram("WORK/" + name, extension);
      }
    }
    EXPECT_EQ(Run("tool a b").output, c.output) << c.present.front();
  }
  // An explicit extension runs that file alone.
  EXPECT_EQ(Run("TOOL.BAT").output, "bat\r\n");
}

TEST_F(CommandProgram, SearchesTheCurrentDirectoryThenPath) {
  PutProgram("BIN/FETCH.EXE", "bin fetch");
  PutProgram("TOOLS/FETCH.COM", "tools fetch");
  PutProgram("TOOLS/ONLY.COM", "tools only");
  RunOptions path;
  // The list holds a directory that does not exist, one with a trailing backslash and one after a
  // space; the search has to get past or accept each of them.
  path.environment.emplace_back("PATH", "C:\\NOPE;c:\\bin\\; C:\\TOOLS");
  EXPECT_EQ(Run("FETCH x", path).output, "bin fetch x\n");  // the first directory that has one
  EXPECT_EQ(Run("ONLY", path).output, "tools only\n");
  // BIN still has its FETCH.EXE, so this output shows that the current directory comes before
  // PATH.
  PutProgram("WORK/FETCH.EXE", "work fetch");
  EXPECT_EQ(Run("FETCH", path).output, "work fetch\n");
  // A name with a directory is looked for there alone.
  EXPECT_EQ(Run("..\\TOOLS\\FETCH", path).output, "tools fetch\n");
  // ONLY.COM could be found through PATH, but the directory in the name rules that search out.
  EXPECT_EQ(Run("SUB\\ONLY", path).output, "Bad command or file name\r\n");
}

TEST_F(CommandProgram, AnythingElseIsABadCommand) {
  Put("WORK/README.TXT", "text");
  // A directory with a program's extension must not be started, neither as DIR nor through the
  // wildcard *.EXE, which it would match.
  fs::create_directory(work() / "DIR.EXE");
  for (const std::string line : {"FROB", "README.TXT", "README", "DIR", "*.EXE", "C:"}) {
    const RunResult r = Run(line);
    EXPECT_EQ(r.output, "Bad command or file name\r\n") << line;
    EXPECT_EQ(r.exitCode, 1) << line;
  }
}

}  // namespace
}  // namespace vyxtest

// What the interpreter says it understands, and that it does understand each command it names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/command/command_run.h"

namespace vyxtest {
namespace {

class CommandHelp : public CommandRun {
 protected:
  // The interpreter started with these parameters alone, from C:\WORK.
  RunResult Start(const std::vector<std::string>& args) const {
    RunOptions options;
    options.workingDirectory = work();
    options.environment = {{"DOS_DRIVE_C", drive.path().string()}};
    return RunProgram("command", args, options);
  }
};

TEST_F(CommandHelp, ListsWhatItUnderstandsAndEndsWithZero) {
  for (const char* asked : {"--help", "/?"}) {
    SCOPED_TRACE(asked);
    const RunResult r = Start({asked});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.errors, "");
    for (const char* named : {"/C LINE", "COPY", "DEL", "ERASE", "DELTREE [/Y]", "ECHO", "REM",
                              ".BAT", ".EXE", ".COM", "PATH"}) {
      EXPECT_NE(r.output.find(named), std::string::npos) << named << "\n" << r.output;
    }
  }
  // Without /C and without a question for help: the one usage line, and a failure.
  const RunResult bare = Start({});
  EXPECT_EQ(bare.output, "Usage: command /C LINE\r\n");
  EXPECT_EQ(bare.exitCode, 1);
}

TEST_F(CommandHelp, EveryInternalCommandItListsIsKnown) {
  // The listed commands: the capital words that open an entry of the list.
  std::istringstream help(Start({"--help"}).output);
  std::vector<std::string> commands;
  for (std::string line; std::getline(help, line);) {
    if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] < 'A' || line[2] > 'Z') continue;
    const std::string word = line.substr(2, line.find_first_of(" .,", 2) - 2);
    if (word != "NAME") commands.push_back(word);
  }
  ASSERT_EQ(commands, (std::vector<std::string>{"COPY", "DEL", "DELTREE", "ECHO", "REM"}));
  for (const std::string& command : commands) {
    EXPECT_EQ(Run(command).output.find("Bad command or file name"), std::string::npos) << command;
  }
  EXPECT_NE(Run("ERASE").output.find("Required parameter missing"), std::string::npos);
}

}  // namespace
}  // namespace vyxtest

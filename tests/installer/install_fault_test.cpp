// The installer when its children fail: no command interpreter that can be started (COMSPEC
// unset, or naming no program), and an extractor killed while it runs. Nothing stops the
// sequence, and the exit code is 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/installer/package_drive.h"
#include "tests/support/pty_session.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

// COMSPEC naming no program that can run: unset, a path to nothing, a file without execute
// permission, a directory. No child runs, and every step that needs none is made all the same:
// the block appended to AUTOEXEC.BAT, the directories (an old tree stays, as the batch file that
// would remove it cannot run), the package left as it was.
TEST(InstallFaultTest, ComspecThatRunsNothing) {
  struct Case {
    const char* name;
    const char* comspec;  // as set; "file" and "directory" are made as BIN\COMMAND.COM
    bool oldTree;
  };
  const Case cases[] = {
      {"no COMSPEC", "", true},
      {"a path to nothing", "C:\\NOWHERE\\COMMAND.COM", false},
      {"a file without execute permission", "file", false},
      {"a directory", "directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageDrive drive;
    drive.drive().Write("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    if (c.oldTree) drive.drive().Write("PELOXBBS/OLD.CFG", "old");
    std::string comspec = c.comspec;
    const fs::path made = drive.root() / "BIN" / "COMMAND.COM";
    if (comspec == "file") {
      drive.drive().Write("BIN/COMMAND.COM", "#!/bin/sh\ntouch \"$DOS_DRIVE_C/RAN\"\n");
      fs::permissions(made, fs::perms::owner_read | fs::perms::owner_write);
      comspec = made.string();
    } else if (comspec == "directory") {
      fs::create_directories(made);
      comspec = made.string();
    }
    const RunResult r = drive.Install({{"COMSPEC", comspec}});
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(drive.drive().Exists("RAN"));
    EXPECT_EQ(drive.drive().Read("AUTOEXEC.BAT"), "PATH C:\\DOS\r\n" + kAutoexecBlock);
    const std::vector<std::string> tree =
        c.oldTree ? std::vector<std::string>{"OLD.CFG"}
                  : std::vector<std::string>{"data", "menudata", "menus"};
    EXPECT_EQ(Names(drive.root() / "PELOXBBS"), tree);
    EXPECT_FALSE(drive.drive().Exists("CRAP.BAT"));
    EXPECT_EQ(Names(drive.package()),
              (std::vector<std::string>{"INSTALL", "INSTALL.DAT", "INSTALL.QV"}));
  }
}

// A stand-in extractor that does its work on INSTALL.DAT and is then killed (SIGKILL) before
// it can end; for every other archive it is the real extractor. The installation goes on past
// the dead child and completes.
TEST(InstallFaultTest, ChildKilledWhileItRunsDoesNotStopTheInstallation) {
  const std::string vyxo = std::string(VYX_BIN_DIR) + "/vyxo";
  const std::string standIn = "#!/bin/sh\n[ \"$1\" = INSTALL.DAT ] || exec '" + vyxo +
                              "' \"$@\"\n'" + vyxo + "' \"$@\"\ntouch \"$DOS_DRIVE_C/KILLED\"\n" +
                              "kill -KILL $$\ntouch \"$DOS_DRIVE_C/SURVIVED\"\n";
  for (const bool onTerminal : {false, true}) {
    SCOPED_TRACE(onTerminal ? "on a terminal" : "without a terminal");
    PackageDrive drive;
    const fs::path qv = drive.drive().Write("PKG/INSTALL.QV", standIn);
    fs::permissions(qv, fs::perms::owner_exec, fs::perm_options::add);
    if (onTerminal) {
      vyxtest::PtyOptions options;
      options.environment = drive.EnvironmentStrings();
      options.workingDirectory = drive.package().string();
      vyxtest::PtySession s(std::string(VYX_BIN_DIR) + "/install", {}, options);
      EXPECT_EQ(s.WaitForExit(std::chrono::seconds(60)), 0) << s.ScreenText();
    } else {
      const RunResult r = drive.Install();
      EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    }
    EXPECT_TRUE(drive.drive().Exists("KILLED"));
    EXPECT_FALSE(drive.drive().Exists("SURVIVED"));
    drive.ExpectInstalledTree();
  }
}

}  // namespace
}  // namespace vyxtest

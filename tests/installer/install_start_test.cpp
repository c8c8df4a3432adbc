// The installer's start: --help and --version, and every refusal (a parameter, no drive C:
// given, a working directory on no drive, a small terminal), each with nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/installer/package_drive.h"
#include "tests/support/file_tree.h"
#include "tests/support/pty_session.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

// A drive on which every step of an installation would leave a trace: AUTOEXEC.BAT to extend,
// an old tree to remove, a package to extract and delete.
void PrepareDrive(const PackageDrive& drive) {
  drive.drive().Write("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  drive.drive().Write("PELOXBBS/OLD.CFG", "old");
}

// A run that went wrong without a drive C: acts on the host's root: it makes C:\PELOXBBS and
// C:\CRAP.BAT there (with no COMSPEC no child runs, so nothing is removed or extracted). What
// such a run made is taken away again.
class HostRootWatch {
 public:
  HostRootWatch() : hadTree_(fs::exists("/PELOXBBS")), hadBatch_(fs::exists("/CRAP.BAT")) {}
  ~HostRootWatch() {
    if (!hadTree_ && fs::exists("/PELOXBBS")) {
      ADD_FAILURE() << "the installer made /PELOXBBS";
      std::error_code ec;
      fs::remove_all("/PELOXBBS", ec);
    }
    if (!hadBatch_ && fs::exists("/CRAP.BAT")) {
      ADD_FAILURE() << "the installer left /CRAP.BAT";
      std::error_code ec;
      fs::remove("/CRAP.BAT", ec);
    }
  }
  HostRootWatch(const HostRootWatch&) = delete;
  HostRootWatch& operator=(const HostRootWatch&) = delete;

 private:
  bool hadTree_;
  bool hadBatch_;
};

const char* const kUsage =
    "Usage: DOS_DRIVE_C=DIR install     (in the package directory; install --help tells more)\n";

TEST(InstallStartTest, HelpAndVersionPrintTheirTextAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "INSTALL - the installer of the PELOX BBS package v2.00\r\n"},
      {{"-h"}, "INSTALL - the installer of the PELOX BBS package v2.00\r\n"},
      {{"/?"}, "INSTALL - the installer of the PELOX BBS package v2.00\r\n"},
      {{"--version"}, "INSTALL - PELOX BBS v2.00\r\n"},
  };
  for (const Case& c : cases) {
    // With the drive given, and with none: then a run would act on the host's root.
    for (const bool mapped : {true, false}) {
      SCOPED_TRACE(c.args[0] + (mapped ? " with DOS_DRIVE_C" : " without DOS_DRIVE_C"));
      PackageDrive drive;
      PrepareDrive(drive);
      const FileTree before = SnapshotTree(drive.root());
      const HostRootWatch root;
      RunOptions options;
      options.workingDirectory = drive.package();
      options.environment = drive.Environment();
      if (!mapped) {
        options.environment = {{"COMSPEC", ""}};
        options.unsetEnvironment = {"DOS_DRIVE_C", "DOS_DRIVE_D"};
      }
      const RunResult r = RunProgram("install", c.args, options);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.output.rfind(c.firstLine, 0), 0u) << r.output;
      EXPECT_EQ(r.errors, "");
      EXPECT_EQ(TreeDifference(before, SnapshotTree(drive.root())), "");
      if (c.args[0] == "--help") {
        // What the installer needs, named where a user looks first.
        for (const char* needed :
             {"DOS_DRIVE_C", "INSTALL.QV", "INSTALL.DAT", "80 x 25", "COMSPEC"}) {
          EXPECT_NE(r.output.find(needed), std::string::npos) << needed;
        }
      }
    }
  }
}

TEST(InstallStartTest, RefusalsWithoutATerminalChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool driveC;       // DOS_DRIVE_C names the drive
    bool driveD;       // DOS_DRIVE_D names it (C: then does not exist)
    bool fromOutside;  // started in a directory on no drive
    std::string errors;
  };
  const std::string noDriveC =
      "install: DOS_DRIVE_C is not set; drive C: would be the host's root directory\n" +
      std::string(kUsage);
  const std::vector<Case> cases = {
      {"a parameter", {"/Y"}, true, false, false,
       "install: it takes no parameters: /Y\n" + std::string(kUsage)},
      {"a mistyped option", {"--hlep"}, true, false, false,
       "install: it takes no parameters: --hlep\n" + std::string(kUsage)},
      {"help with more", {"--help", "now"}, true, false, false,
       "install: it takes no parameters: --help\n" + std::string(kUsage)},
      // Nothing mapped: C: would be the host's root.
      {"no drive at all", {}, false, false, false, noDriveC},
      {"only drive D:", {}, false, true, false, noDriveC},
      {"working directory on no drive", {}, true, false, true,
       "The working directory is on no DOS drive.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageDrive drive;
    PrepareDrive(drive);
    TempDir outside;
    outside.Write("INSTALL.DAT", "not an archive");
    const FileTree before = SnapshotTree(drive.root());
    const FileTree outsideBefore = SnapshotTree(outside.path());
    const HostRootWatch root;
    RunOptions options;
    options.workingDirectory = c.fromOutside ? outside.path() : drive.package();
    options.environment = {{"COMSPEC", ""}};
    options.unsetEnvironment = {"DOS_DRIVE_C", "DOS_DRIVE_D"};
    if (c.driveC) options.environment.emplace_back("DOS_DRIVE_C", drive.root().string());
    if (c.driveD) options.environment.emplace_back("DOS_DRIVE_D", drive.root().string());
    const RunResult r = RunProgram("install", c.args, options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(TreeDifference(before, SnapshotTree(drive.root())), "");
    EXPECT_EQ(TreeDifference(outsideBefore, SnapshotTree(outside.path())), "");
  }
}

TEST(InstallStartTest, TerminalSmallerThan80x25IsRefusedBeforeAnythingChanges) {
  struct Case {
    int columns, rows;
    bool installs;
    bool outputToFile;  // the screen is drawn on the terminal all the same
  };
  for (const Case c : {Case{70, 20, false, false}, Case{79, 25, false, false},
                       Case{80, 24, false, false}, Case{70, 20, false, true},
                       Case{100, 30, true, false}}) {
    const std::string size = std::to_string(c.columns) + " x " + std::to_string(c.rows);
    SCOPED_TRACE(size + (c.outputToFile ? ", standard output in a file" : ""));
    PackageDrive drive;
    PrepareDrive(drive);
    const FileTree before = SnapshotTree(drive.root());
    TempDir outside;
    vyxtest::PtyOptions options;
    if (c.outputToFile) options.stdoutPath = (outside.path() / "log").string();
    options.environment = drive.EnvironmentStrings();
    options.workingDirectory = drive.package().string();
    options.columns = c.columns;
    options.rows = c.rows;
    vyxtest::PtySession s(std::string(VYX_BIN_DIR) + "/install", {}, options);
    const int code = s.WaitForExit();
    if (c.installs) {
      // A larger terminal: the whole installation, its screen in the top left 80 x 25.
      EXPECT_EQ(code, 0) << s.ScreenText();
      drive.ExpectInstalledTree();
      continue;
    }
    EXPECT_EQ(code, 2) << s.ScreenText();
    // The message alone: no picture, no clear, not one control sequence.
    EXPECT_EQ(s.ScreenRow(1), "INSTALL needs a terminal of at least 80 x 25; this one is " + size);
    EXPECT_EQ(s.ScreenRow(2), "");
    EXPECT_EQ(s.Transcript().find('\x1b'), std::string::npos) << s.Transcript();
    EXPECT_EQ(TreeDifference(before, SnapshotTree(drive.root())), "");
    if (c.outputToFile) {
      EXPECT_EQ(ReadFile(outside.path() / "log"), "");
    }
  }
}

}  // namespace
}  // namespace vyxtest

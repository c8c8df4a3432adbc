// The installer run without a terminal, as a script or CI runs it: what it leaves on the disk
// in every case it meets, and exit code 0 whatever happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/installer/package_drive.h"
#include "tests/support/private_mounts.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

TEST(InstallRunTest, WholeInstallationWithoutATerminal) {
  PackageDrive drive;
  drive.drive().Write("AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
  const RunResult r = drive.Install();
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  drive.ExpectInstalledTree();
  EXPECT_EQ(drive.drive().Read("AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS\r\n" + kAutoexecBlock);
  // The children inherit standard output: the copy's report and the extractor's lines.
  EXPECT_NE(r.output.find("        1 file(s) copied\r\n"), std::string::npos) << r.output;
  for (const char* line :
       {"Extracting: PBBS.VYX", "Extracting: C:\\PELOXBBS\\README.TXT",
        "Extracting: C:\\PELOXBBS\\MENUS\\MAIN.MNU", "Extracting: C:\\PELOXBBS\\DATA\\USERS.DAT"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  }
  EXPECT_EQ(r.errors, "");
}

TEST(InstallRunTest, AutoexecEndings) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no AUTOEXEC.BAT
    std::string after;
  };
  const std::vector<Case> cases = {
      {"last line with CR LF", "PATH C:\\DOS\r\n", "PATH C:\\DOS\r\n" + kAutoexecBlock},
      // The block's empty line completes the last line: no empty line stands before the marker.
      {"no line break at the end", "PATH C:\\DOS", "PATH C:\\DOS" + kAutoexecBlock},
      {"Ctrl-Z at the end", "PATH C:\\DOS\r\n\x1a", "PATH C:\\DOS\r\n" + kAutoexecBlock},
      {"Ctrl-Z and junk after it", "PATH\r\n\x1a\x1a junk", "PATH\r\n" + kAutoexecBlock},
      {"empty file", "", kAutoexecBlock},
  };
  for (const Case& c : cases) {
    PackageDrive drive;
    drive.drive().Write("AUTOEXEC.BAT", c.before);
    EXPECT_EQ(drive.Install().exitCode, 0) << c.name;
    EXPECT_EQ(drive.drive().Read("AUTOEXEC.BAT"), c.after) << c.name;
  }
}

TEST(InstallRunTest, NoAutoexecIsNotCreatedAndTheInstallationGoesOn) {
  PackageDrive drive;
  EXPECT_EQ(drive.Install().exitCode, 0);
  EXPECT_FALSE(drive.drive().Exists("AUTOEXEC.BAT"));
  drive.ExpectInstalledTree();
}

TEST(InstallRunTest, SecondRunRemovesTheOldTreeAndAppendsTheBlockAgain) {
  PackageDrive drive;
  drive.drive().Write("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  ASSERT_EQ(drive.Install().exitCode, 0);
  // What the user added to the first tree, a file and a directory, goes with it.
  drive.drive().Write("PELOXBBS/menus/MINE.MNU", "mine");
  drive.drive().Write("PELOXBBS/XFER/LOG/DSZ.LOG", "log");
  const RunResult second = drive.Install();
  EXPECT_EQ(second.exitCode, 0);
  drive.ExpectInstalledTree();
  EXPECT_EQ(drive.drive().Read("AUTOEXEC.BAT"),
            "PATH C:\\DOS\r\n" + kAutoexecBlock + kAutoexecBlock);
  // No question was needed: every file was new.
  EXPECT_EQ(second.output.find("Overwrite"), std::string::npos) << second.output;
}

TEST(InstallRunTest, PackageWithoutExtractorLeavesEmptyDirectories) {
  PackageDrive drive;
  fs::remove(drive.package() / "INSTALL.QV");
  const RunResult r = drive.Install();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Names(drive.root() / "PELOXBBS"),
            (std::vector<std::string>{"data", "menudata", "menus"}));
  for (const char* sub : {"data", "menudata", "menus"}) {
    EXPECT_TRUE(Names(drive.root() / "PELOXBBS" / sub).empty()) << sub;
  }
  EXPECT_EQ(Names(drive.package()), (std::vector<std::string>{"INSTALL", "INSTALL.DAT"}));
  EXPECT_NE(r.output.find("File not found"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Bad command or file name"), std::string::npos) << r.output;
}

// Links planted where the installer writes: each is acted on itself, what it points to is never
// written or created, and the installation goes on to its end.
TEST(InstallRunTest, PlantedLinksNeverLeadItsWritesOutside) {
  struct Case {
    const char* name;
    const char* link;    // below C:
    const char* target;  // below the outside directory
    bool targetExists;
  };
  const Case cases[] = {
      {"one-shot batch file to a file outside", "CRAP.BAT", "PRECIOUS.TXT", true},
      {"one-shot batch file dangling", "CRAP.BAT", "NEW.BAT", false},
      // The block would go to the file outside: the append is refused, as for a missing file.
      {"AUTOEXEC.BAT to a file outside", "AUTOEXEC.BAT", "AUTOEXEC.BAT", true},
      {"AUTOEXEC.BAT dangling", "AUTOEXEC.BAT", "NONE.BAT", false},
  };
  for (const Case& c : cases) {
    PackageDrive drive;
    TempDir outside;
    if (c.targetExists) outside.Write(c.target, "outside\r\n");
    fs::create_symlink(outside.path() / c.target, drive.root() / c.link);
    const RunResult r = drive.Install();
    EXPECT_EQ(r.exitCode, 0) << c.name;
    drive.ExpectInstalledTree();
    if (c.targetExists) {
      EXPECT_EQ(outside.Read(c.target), "outside\r\n") << c.name;
    } else {
      EXPECT_FALSE(outside.Exists(c.target)) << c.name;
    }
    EXPECT_EQ(Names(outside.path()).size(), c.targetExists ? 1u : 0u) << c.name;
    // The batch file's link was replaced by the file and that deleted; AUTOEXEC.BAT's stays.
    EXPECT_EQ(fs::is_symlink(drive.root() / c.link), std::string(c.link) == "AUTOEXEC.BAT")
        << c.name;
  }
}

// A file of the host mounted as C:\AUTOEXEC.BAT (as a container plants one) is passed over as a
// link is: the block would land in the host's file.
TEST(InstallRunTest, AMountedAutoexecIsPassedOverAsALinkIs) {
  PackageDrive drive;
  TempDir outside;
  PrivateMounts mounts;
  if (!mounts.Unavailable().empty()) GTEST_SKIP() << mounts.Unavailable();
  mounts.Bind(outside.Write("AUTOEXEC.BAT", "outside\r\n"), drive.root() / "AUTOEXEC.BAT");
  const RunResult r = drive.Install();
  EXPECT_EQ(r.exitCode, 0);
  drive.ExpectInstalledTree();
  EXPECT_EQ(outside.Read("AUTOEXEC.BAT"), "outside\r\n");
}

// An old tree holding names that DOS cannot spell goes whole, so that the directories are made
// again and every file is installed.
TEST(InstallRunTest, OldTreeWithHostOnlyNamesIsReplacedWhole) {
  PackageDrive drive;
  drive.drive().Write("PELOXBBS/\xe6\x97\xa5\xe6\x9c\xac.CFG", "no code page 437 form");
  drive.drive().Write("PELOXBBS/menus/\xff.MNU", "not UTF-8");
  EXPECT_EQ(drive.Install().exitCode, 0);
  drive.ExpectInstalledTree();
}

// A command interpreter of the test's own keeps a copy of the batch file it is handed and the
// tails it is run with: named by COMSPEC, or, with no COMSPEC at all, found beside the
// installer (before the one of the build).
TEST(InstallRunTest, OneShotBatchFileIsExactlyTheTwoLines) {
  const std::string spyScript =
      "#!/bin/sh\ncase \"$2\" in *CRAP.BAT) cp \"$DOS_DRIVE_C/CRAP.BAT\" "
      "\"$DOS_DRIVE_C/SPY/KEPT.BAT\";; esac\nprintf '%s\\n' \"$*\" >> "
      "\"$DOS_DRIVE_C/SPY/TAILS\"\n";
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "no COMSPEC, the interpreter beside the installer" : "COMSPEC");
    PackageDrive drive;
    fs::create_directory(drive.root() / "SPY");
    const fs::path spy = drive.drive().Write(beside ? "PKG/command" : "SPY/command", spyScript);
    fs::permissions(spy, fs::perms::owner_exec, fs::perm_options::add);
    // The package's own INSTALL, as a user starts it.
    ChildRun run;
    run.nullInput = true;
    run.options.workingDirectory = drive.package();
    run.options.environment = drive.Environment();
    std::erase_if(run.options.environment, [](const auto& e) { return e.first == "COMSPEC"; });
    if (beside) {
      run.options.unsetEnvironment = {"COMSPEC"};
    } else {
      run.options.environment.push_back({"COMSPEC", spy.string()});
    }
    EXPECT_EQ(RunChild(drive.package() / "INSTALL", {}, run).exitCode, 0);
    ASSERT_TRUE(drive.drive().Exists("SPY/KEPT.BAT"));
    EXPECT_EQ(drive.drive().Read("SPY/KEPT.BAT"), "@echo off\r\ndeltree /y c:\\peloxbbs\r\n");
    EXPECT_FALSE(drive.drive().Exists("CRAP.BAT"));
    // Every run, in order, with its tail as the interpreter's parameters.
    EXPECT_EQ(drive.drive().Read("SPY/TAILS"),
              "/C C:\\CRAP.BAT\n"
              "/C COPY INSTALL.QV VYXO.EXE\n"
              "/C VYXO.EXE INSTALL.DAT\n"
              "/C VYXO.EXE PBBS.VYX C:\\PELOXBBS\n"
              "/C VYXO.EXE MENUS.VYX C:\\PELOXBBS\\MENUS\n"
              "/C VYXO.EXE MENUDATA.VYX C:\\PELOXBBS\\MENUDATA\n"
              "/C VYXO.EXE DATA.VYX C:\\PELOXBBS\\DATA\n"
              "/C DEL VYXO.EXE\n"
              "/C DEL PBBS.VYX\n"
              "/C DEL MENUS.VYX\n"
              "/C DEL MENUDATA.VYX\n"
              "/C DEL DATA.VYX\n");
  }
}

}  // namespace
}  // namespace vyxtest

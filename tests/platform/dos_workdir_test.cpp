// A working directory whose host name has no code page 437 form (another script, or bytes
// that are not UTF-8) is still where relative names resolve.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace {
namespace fs = std::filesystem;
using vyxtest::TempDir;

// The names put the odd part last, alone and in the middle of a path; the second holds a lone byte
// that is not valid UTF-8.
const char* const kOddNames[] = {"j/\xe6\x96\x87\xe6\xa1\xa3", "caf\xe9", "a/b/\xe2\x82\xac/c"};

TEST(DosWorkingDirectoryTest, ExtractsWhereItIsRun) {
  for (const char* odd : kOddNames) {
    TempDir c;
    const fs::path here = c.path() / odd;
    fs::create_directories(here);
    c.Write(std::string(odd) + "/ARC.VYX",
            vyxtest::ArchiveBuilder().Stored("A.TXT", "hello").End().bytes());
    vyxtest::RunOptions options;
    options.workingDirectory = here;
    // C: is the temporary root, so the working directory lies below it through a name that DOS
    // cannot spell.
    options.environment = {{"DOS_DRIVE_C", c.path().string()}};
    // The archive is named without path or extension, so both finding ARC.VYX and placing A.TXT
    // depend on the working directory.
    const vyxtest::RunResult r = vyxtest::RunProgram("vyxo", {"ARC"}, options);
    EXPECT_EQ(r.errors, "") << odd;
    EXPECT_NE(r.output.find("Extracting: A.TXT"), std::string::npos) << odd << "\n" << r.output;
    EXPECT_EQ(c.Read(std::string(odd) + "/A.TXT"), "hello") << odd;
  }
}

TEST(DosWorkingDirectoryTest, ChangingDirectoryKeepsTheHostNames) {
  TempDir c;
  const fs::path here = c.path() / kOddNames[0];
  fs::create_directories(here / "SUB");
  c.Write(std::string(kOddNames[0]) + "/SUB/IN.TXT", "in");
  // Puts the working directory back at the end, before the temporary directory, declared earlier,
  // is removed.
  vyxtest::KeepWorkingDirectory keep;
  ASSERT_EQ(chdir(here.c_str()), 0);
  {
    platform::Dos dos(vyxtest::DriveSettings(c.path()), 0, nullptr);
    ASSERT_EQ(dos.ChangeDirectory("SUB"), 0);
    platform::DosFile f;
    dos.OpenRead(f, "IN.TXT");
    EXPECT_EQ(dos.TakeResult(), 0);
    ASSERT_TRUE(f.IsOpen());
    dos.Close(f);
    // The way back up leads to the directory with the odd name. It must be reached by its host
    // name, since no DOS path could spell it.
    ASSERT_EQ(dos.ChangeDirectory(".."), 0);
    EXPECT_EQ(fs::current_path(), fs::canonical(here));
    // Creating a file resolves the relative name for a change, where the open above did so for
    // reading; both must land in the host directory.
    dos.Create(f, "OUT.TXT");
    EXPECT_EQ(dos.TakeResult(), 0);
    dos.Close(f);
    EXPECT_TRUE(fs::exists(here / "OUT.TXT"));
  }
}

}  // namespace

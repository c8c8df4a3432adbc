// The installer's steps in this process: the directory test, the capture of fast console
// output, and the drive and directory it leaves current.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "installer/console_capture.h"
#include "installer/install_sequence.h"
#include "platform/child_program.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"
#include "tests/installer/package_drive.h"
#include "tests/support/temp_drive.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

// A DOS layer over temporary drives, started in a given host directory; the test's own
// working directory comes back afterwards.
class InProcess {
 public:
  InProcess(const fs::path& driveC, const fs::path& driveD, const fs::path& start)
      : previous_(fs::current_path()) {
    fs::current_path(start);
    const char* argv[] = {"install"};
    dos_ = std::make_unique<platform::Dos>(DriveSettings(driveC, driveD), 1, argv);
    console_.StartUp();
  }
  ~InProcess() { fs::current_path(previous_); }

  platform::Dos& dos() { return *dos_; }
  platform::Console& console() { return console_; }
  platform::CellScreen& screen() { return screen_; }

 private:
  fs::path previous_;
  platform::Terminal terminal_{platform::NoTerminal{}};
  platform::CellScreen screen_{terminal_};
  platform::Console console_{screen_, terminal_};
  std::unique_ptr<platform::Dos> dos_;
};

TEST(InstallStepsTest, DirectoryExists) {
  TempDir c;
  c.Write("PELOXBBS/X", "");
  c.Write("FILE.TXT", "");
  InProcess p(c.path(), {}, c.path());
  struct Case {
    const char* path;
    bool exists;
  };
  for (const Case& k :
       {Case{"C:\\PELOXBBS", true}, Case{"C:\\PELOXBBS\\", true}, Case{"c:\\peloxbbs\\\\\\", true},
        Case{"C:\\FILE.TXT", false}, Case{"C:\\NONE", false},
        Case{"", true} /* the current directory */, Case{"C:\\", true}}) {
    EXPECT_EQ(installer::DirectoryExists(p.dos(), k.path), k.exists) << k.path;
  }
}

TEST(InstallStepsTest, CaptureConfinesCharactersToTheWindowUntilReleased) {
  TempDir c;
  InProcess p(c.path(), {}, c.path());
  platform::Console& console = p.console();
  p.dos().AttachConsole(console);
  const platform::InterruptVector teletype =
      p.dos().GetInterruptVector(platform::kFastConsoleOutput);
  ASSERT_EQ(teletype.handler, &platform::TeletypeOutput);

  console.TextColor(15);
  console.TextBackground(0);
  installer::ConsoleCapture capture;
  installer::CaptureConsole(capture, p.dos(), console, 9, 21, 60, 22);
  const platform::InterruptVector vector = p.dos().GetInterruptVector(platform::kFastConsoleOutput);
  ASSERT_EQ(vector.handler, &installer::ConsoleHandler);
  EXPECT_EQ(console.WhereX(), 1);  // the window's top left
  EXPECT_EQ(console.WhereY(), 1);
  // Two full rows and ten more: the window scrolls once; nothing lands outside it.
  for (int i = 0; i < 2 * 52 + 10; ++i) {
    vector.handler(vector.context, static_cast<std::uint8_t>('a' + i / 52));
  }
  EXPECT_EQ(capture.capturedChar, 'c');
  for (std::uint8_t y = 1; y <= 25; ++y) {
    for (std::uint8_t x = 1; x <= 80; ++x) {
      const platform::TextCell cell = p.screen().Cell(x, y);
      const bool inside = y >= 21 && y <= 22 && x >= 9 && x <= 60;
      const char want = !inside ? ' ' : y == 21 ? 'b' : x < 19 ? 'c' : ' ';
      EXPECT_EQ(cell.character, want) << int(x) << "," << int(y);
      if (inside) {
        EXPECT_EQ(cell.attribute, 0x0F);
      }
    }
  }

  installer::ReleaseConsole(capture, p.dos());
  EXPECT_EQ(p.dos().GetInterruptVector(platform::kFastConsoleOutput), teletype);
}

TEST(InstallStepsTest, RefusedWindowStillInstallsTheCapture) {
  TempDir c;
  InProcess p(c.path(), {}, c.path());
  installer::ConsoleCapture capture;
  p.console().Window(2, 2, 10, 10);
  installer::CaptureConsole(capture, p.dos(), p.console(), 0, 21, 60, 22);
  EXPECT_EQ(p.dos().GetInterruptVector(platform::kFastConsoleOutput).handler,
            &installer::ConsoleHandler);
  p.console().GotoXY(9, 9);  // still inside the old 9 x 9 window
  EXPECT_EQ(p.console().WhereX(), 9);
}

// Sets environment variables for the children of this process, and puts them back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& s : saved_) {
      if (s.present) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool present;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(InstallStepsTest, EndsOnDriveCInTheInstallationDirectory) {
  // Started on another drive: the installation still ends in C:\PELOXBBS.
  PackageDrive d;
  TempDir c;
  ScopedEnvironment env({{"DOS_DRIVE_C", c.path().string()},
                         {"DOS_DRIVE_D", d.root().string()},
                         {"COMSPEC", std::string(VYX_BIN_DIR) + "/command"}});
  {
    InProcess p(c.path(), d.root(), d.package());
    ASSERT_EQ(p.dos().CurrentDrive(), 'D');
    installer::Installer in(p.dos(), p.console(), p.screen());
    installer::RunInstallation(in);
    EXPECT_EQ(p.dos().CurrentDrive(), 'C');
    platform::ShortString directory;
    ASSERT_TRUE(p.dos().CurrentDirectory(3, directory));
    EXPECT_EQ(directory.view(), "PELOXBBS");
    EXPECT_EQ(fs::current_path(), fs::canonical(c.path() / "PELOXBBS"));
    // The screen is blank in white on black; the capture is gone.
    for (std::uint8_t y = 1; y <= 25; ++y) {
      for (std::uint8_t x = 1; x <= 80; ++x) {
        EXPECT_EQ(p.screen().Cell(x, y), (platform::TextCell{' ', 0x0F}))
            << int(x) << "," << int(y);
      }
    }
    EXPECT_EQ(p.dos().GetInterruptVector(platform::kFastConsoleOutput).handler, nullptr);
  }
  // The package on drive D: was the one installed.
  EXPECT_FALSE(fs::exists(d.package() / "PBBS.VYX"));
  EXPECT_TRUE(fs::exists(c.path() / "PELOXBBS" / "README.TXT"));
}

}  // namespace
}  // namespace vyxtest

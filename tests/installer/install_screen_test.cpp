// The installer on a terminal: its picture and status lines, the children's output confined to
// the capture window, a child's cursor moves acting on the whole screen, keys reaching the
// child, and the blank screen it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "installer/screen_painting.h"
#include "installer/screen_picture.h"
#include "platform/cp437.h"
#include "platform/screen_device.h"
#include "tests/installer/package_drive.h"
#include "tests/platform/terminal_watch.h"
#include "tests/support/pty_session.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

constexpr int kLeft = 9, kRight = 60, kTop = 21, kBottom = 22;

std::unique_ptr<vyxtest::PtySession> StartInstaller(const PackageDrive& drive,
                                                     vyxtest::PtyOptions options = {}) {
  options.environment = drive.EnvironmentStrings();
  options.workingDirectory = drive.package().string();
  return std::make_unique<vyxtest::PtySession>(std::string(VYX_BIN_DIR) + "/install",
                                                std::vector<std::string>{}, options);
}

// The picture as the installer paints it, cell by cell.
std::array<platform::TextCell, 80 * 25> DecodedPicture() {
  std::array<platform::TextCell, 80 * 25> cells{};
  installer::DecodePicture(installer::screenPicture.data(), cells,
                           static_cast<std::uint16_t>(installer::screenPicture.size()));
  return cells;
}

std::string Utf8Of(std::uint8_t cp437) {
  std::string s;
  platform::AppendUtf8(s, cp437 == 0 ? U' ' : platform::Cp437Glyph(cp437));
  return s;
}

// Row `row`, columns from..to, as text (cells of the emulator, blanks kept).
std::string Cells(const vyxtest::PtySession& s, int row, int from, int to) {
  std::string text;
  for (int x = from; x <= to; ++x) text += s.Cell(x, row).text;
  return text;
}

void ExpectColours(const vyxtest::PtySession& s, int row, int from, int to, int fg, int bg) {
  for (int x = from; x <= to; ++x) {
    EXPECT_EQ(s.Cell(x, row).DosForeground(), fg) << "column " << x << ", row " << row;
    EXPECT_EQ(s.Cell(x, row).DosBackground(), bg) << "column " << x << ", row " << row;
  }
}

// The status lines on the cyan ground, each piece in its colours.
void ExpectStatusLines(const vyxtest::PtySession& s) {
  EXPECT_EQ(Cells(s, 1, 2, 16), "PELOX\u00b7BBS v2.00");
  ExpectColours(s, 1, 2, 5, 13, 3);
  ExpectColours(s, 1, 6, 12, 5, 3);
  ExpectColours(s, 1, 13, 16, 8, 3);
  EXPECT_EQ(Cells(s, 2, 2, 31), "Installing To C:\\PELOXBBS...  ");
  ExpectColours(s, 2, 2, 15, 0, 3);
  ExpectColours(s, 2, 16, 26, 15, 3);
  ExpectColours(s, 2, 27, 29, 0, 3);
  EXPECT_EQ(Cells(s, 3, 2, 25), "Creating Directorys ... ");
  ExpectColours(s, 3, 2, 25, 0, 3);
  EXPECT_EQ(Cells(s, 4, 2, 17), "Copying Files...");
  ExpectColours(s, 4, 2, 17, 0, 3);
  // Below them the empty area of the picture: blanks on cyan.
  for (int row = 6; row <= 8; ++row) {
    EXPECT_EQ(Cells(s, row, 1, 30), std::string(30, ' ')) << "row " << row;
    for (int x = 1; x <= 30; ++x) EXPECT_EQ(s.Cell(x, row).DosBackground(), 3);
  }
}

// Every cell outside the capture window and the given rows shows the picture as decoded.
void ExpectPictureAround(const vyxtest::PtySession& s, int firstRow, int lastRow,
                         int firstColumn = 1, int skipX = 0, int lastColumn = 80) {
  const auto picture = DecodedPicture();
  int wrong = 0;
  for (int y = firstRow; y <= lastRow; ++y) {
    for (int x = firstColumn; x <= lastColumn; ++x) {
      if (y >= kTop && y <= kBottom && x >= kLeft && x <= kRight) continue;
      if (x == skipX) continue;
      const platform::TextCell want = picture[(y - 1) * 80 + (x - 1)];
      const vyxtest::PtyCell got = s.Cell(x, y);
      if (got.text != Utf8Of(want.character) || got.DosForeground() != (want.attribute & 0x0F) ||
          got.DosBackground() != ((want.attribute >> 4) & 0x07)) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "cell " << x << "," << y << " shows '" << got.text << "' "
                        << got.DosForeground() << "/" << got.DosBackground();
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << s.ScreenText();
}

void ExpectBlankScreenAtEnd(const vyxtest::PtySession& s) {
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.ScreenRow(row), "") << s.ScreenText();
  EXPECT_EQ(s.Cell(1, 1).DosBackground(), 0);
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 1);
}

TEST(InstallScreenTest, WholeInstallationWithAQuestionAnsweredByKey) {
  PackageDrive drive;
  drive.drive().Write("AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
  // A stale archive from an earlier try: the extractor asks before replacing it.
  drive.drive().Write("PKG/PBBS.VYX", "stale");
  auto s = StartInstaller(drive);

  // The question sits in the window after the extractor's banner. It fills the row: the
  // cursor waits at the start of the next one. (Its last blank, which scrolls the window,
  // comes a write after the question mark: the whole is waited for.)
  ASSERT_TRUE(s->WaitUntil([&] {
    return Cells(*s, kTop, kLeft, kRight) ==
               "WARNING: PBBS.VYX already exists.  Overwrite (Y/N)? " &&
           s->CursorY() == kBottom && s->CursorX() == kLeft;
  })) << s->ScreenText();
  ExpectStatusLines(*s);
  ExpectColours(*s, kTop, kLeft, kRight, 15, 0);  // white on black
  ExpectPictureAround(*s, 9, 24);

  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("y");
  ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  ExpectBlankScreenAtEnd(*s);
  drive.ExpectInstalledTree();
  EXPECT_EQ(drive.drive().Read("AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS\r\n" + kAutoexecBlock);
}

// A stand-in for the extractor that writes long lines, then moves the cursor and writes, then
// waits for Enter: what it shows can be looked at while it waits.
constexpr const char* kScriptChild =
    "#!/bin/sh\n"
    "[ \"$1\" = INSTALL.DAT ] || exit 0\n"
    "printf 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%%&()+,-.'\n"
    "printf '\\r\\nsecond\\r\\nthird'\n"
    "printf '\\033[3;70HXY'\n"
    "printf '\\033[24;41H\\033[97;41m\\033[K'\n"
    "read answer\n"
    "printf '\\r\\nanswer %s' \"$answer\"\n";

TEST(InstallScreenTest, ChildOutputStaysInTheWindowAndCursorMovesActOnTheScreen) {
  PackageDrive drive;
  const fs::path qv = drive.drive().Write("PKG/INSTALL.QV", kScriptChild);
  fs::permissions(qv, fs::perms::owner_exec, fs::perm_options::add);
  auto s = StartInstaller(drive);

  // 70 characters wrap at column 60; the window's two rows keep the last two rows of output.
  // The character after the cursor move lands where the child put the cursor; as it stands
  // past the window's right edge, the window output goes on at the left edge of the next row.
  ASSERT_TRUE(s->WaitUntil([&] {
    return s->Cell(70, 3).text == "X" && s->Cell(kLeft, 4).text == "Y" &&
           s->Cell(80, 24).DosBackground() == 4;
  })) << s->ScreenText();
  EXPECT_EQ(Cells(*s, kTop, kLeft, kRight), "second" + std::string(46, ' '));
  EXPECT_EQ(Cells(*s, kBottom, kLeft, kRight), "third" + std::string(47, ' '));
  ExpectColours(*s, kTop, kLeft, kRight, 15, 0);
  ExpectColours(*s, 3, 70, 70, 15, 0);
  ExpectColours(*s, 4, kLeft, kLeft, 15, 0);
  // Its erase to the end of the row reached column 80, in the colours it chose.
  for (int x = 41; x <= 80; ++x) {
    EXPECT_EQ(s->Cell(x, 24).text, " ") << x;
    EXPECT_EQ(s->Cell(x, 24).DosBackground(), 4) << x;
  }
  ExpectPictureAround(*s, 6, 23);
  ExpectPictureAround(*s, 24, 24, 1, 0, 40);
  ExpectPictureAround(*s, 1, 4, 31, 70);

  // The keyboard reaches the child (its terminal is raw: the script's line ends with LF).
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("ok\n");
  ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  ExpectBlankScreenAtEnd(*s);
}

TEST(InstallScreenTest, StandardOutputInAFileTakesTheChildrensOutput) {
  PackageDrive drive;
  drive.drive().Write("AUTOEXEC.BAT", "PROMPT $P$G\r\n");
  TempDir outside;
  vyxtest::PtyOptions options;
  options.stdoutPath = (outside.path() / "install.log").string();
  auto s = StartInstaller(drive, options);
  ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  ExpectBlankScreenAtEnd(*s);
  drive.ExpectInstalledTree();
  const std::string log = ReadFile(outside.path() / "install.log");
  EXPECT_NE(log.find("        1 file(s) copied\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Extracting: C:\\PELOXBBS\\README.TXT"), std::string::npos) << log;
  EXPECT_EQ(drive.drive().Read("AUTOEXEC.BAT"), "PROMPT $P$G\r\n" + kAutoexecBlock);
}

// A stand-in for the extractor that notes how it was started: the signals it ignores and the
// modes of its terminal.
constexpr const char* kProbeChild =
    "#!/bin/sh\n"
    "[ \"$1\" = INSTALL.DAT ] || exit 0\n"
    "grep SigIgn /proc/$$/status > \"$DOS_DRIVE_C/SIGNALS\"\n"
    "stty -a > \"$DOS_DRIVE_C/MODES\"\n";

TEST(InstallScreenTest, ChildrenStartWithDefaultSignalsAndTheTerminalAsFound) {
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "standard output in a file" : "standard output on the terminal");
    PackageDrive drive;
    const fs::path qv = drive.drive().Write("PKG/INSTALL.QV", kProbeChild);
    fs::permissions(qv, fs::perms::owner_exec, fs::perm_options::add);
    TempDir outside;
    vyxtest::PtyOptions options;
    if (toFile) options.stdoutPath = (outside.path() / "log").string();
    auto s = StartInstaller(drive, options);
    ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
    // Signals 1 to 31; the C library keeps some real-time ones for itself, as they came.
    const std::string ignored = drive.drive().Read("SIGNALS");
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7FFFFFFFull, 0u) << ignored;
    const std::string modes = drive.drive().Read("MODES");
    if (toFile) {
      // The terminal the installer was started on, as it found it: lines and echo.
      EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
      EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
    } else {
      // A raw pseudo-terminal of its own, of 80 x 25, where only Ctrl-C and Ctrl-\ signal.
      EXPECT_NE(modes.find("rows 25; columns 80"), std::string::npos) << modes;
      EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
      EXPECT_NE(modes.find("-opost"), std::string::npos) << modes;
      EXPECT_EQ(modes.find("-isig"), std::string::npos) << modes;
      EXPECT_NE(modes.find("intr = ^C"), std::string::npos) << modes;
    }
  }
}

TEST(InstallScreenTest, CtrlCEndsTheChildNotTheInstaller) {
  PackageDrive drive;
  const fs::path qv = drive.drive().Write(
      "PKG/INSTALL.QV",
      "#!/bin/sh\n[ \"$1\" = INSTALL.DAT ] || exit 0\nprintf waiting\nsleep 30\n"
      "touch \"$DOS_DRIVE_C/SURVIVED\"\n");
  fs::permissions(qv, fs::perms::owner_exec, fs::perm_options::add);
  auto s = StartInstaller(drive);
  ASSERT_TRUE(s->WaitForText("waiting")) << s->ScreenText();
  // A shell that is just starting its command may take the first Ctrl-C for itself and go on,
  // as it does on any terminal; the user presses it again.
  for (int tries = 0; tries < 20; ++tries) {
    s->SendKeys("\x03");
    if (s->WaitUntil(
            [&] { return s->Exited() || s->ScreenText().find("waiting") == std::string::npos; },
            std::chrono::milliseconds(500))) {
      break;
    }
  }
  EXPECT_EQ(s->WaitForExit(std::chrono::seconds(10)), 0) << s->ScreenText();
  EXPECT_FALSE(drive.drive().Exists("SURVIVED"));
  // The rest of the sequence ran: the package's archives were to be deleted, the extractor
  // copy is gone.
  EXPECT_FALSE(fs::exists(drive.package() / "VYXO.EXE"));
  ExpectBlankScreenAtEnd(*s);
}

// The installer holds the terminal raw for its whole run (and passes every key through while a
// child runs): every signal that ends it puts the modes back as they were found.
TEST(InstallScreenTest, EveryEndingSignalRestoresTheTerminal) {
  const termios fresh = vyxtest::FreshPtyModes();
  for (const vyxtest::EndingSignal& signal : vyxtest::OtherEndingSignals()) {
    SCOPED_TRACE(signal.name);
    PackageDrive drive;
    const fs::path qv = drive.drive().Write(
        "PKG/INSTALL.QV",
        "#!/bin/sh\n[ \"$1\" = INSTALL.DAT ] || exit 0\nprintf waiting\nsleep 30\n");
    fs::permissions(qv, fs::perms::owner_exec, fs::perm_options::add);
    auto s = StartInstaller(drive);
    ASSERT_TRUE(s->WaitForText("waiting")) << s->ScreenText();
    ASSERT_TRUE(s->WaitForKeyRead());
    kill(s->Pid(), signal.number);
    const int exitCode = s->WaitForExit();
    EXPECT_TRUE(vyxtest::EndedBy(exitCode, signal.number))
        << "exit code " << exitCode << "\n"
        << s->ScreenText();
    termios after{};
    ASSERT_TRUE(s->GetTermios(after));
    vyxtest::ExpectSameModes(fresh, after);
  }
}

}  // namespace
}  // namespace vyxtest

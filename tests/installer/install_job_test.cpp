// The installer as a shell's job on a terminal, held between two of its children by the
// preloaded hooks (tests/support/hook_preload) at a moment the test chooses: stopped there and
// continued, it draws its whole screen again; keys typed there go to the next child, unseen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/installer/package_drive.h"
#include "tests/platform/terminal_watch.h"
#include "tests/support/bounded_run.h"
#include "tests/support/pty_session.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

constexpr const char* kCopyTail = "/C COPY INSTALL.QV VYXO.EXE";
constexpr const char* kExtractTail = "/C VYXO.EXE INSTALL.DAT";
// The capture window: columns 9 to 60, rows 21 and 22.
constexpr int kLeft = 9, kRight = 60, kTop = 21, kBottom = 22;

// The command interpreter that COMSPEC names, a spy. Each run notes its tail, and its parent,
// the installer. The run of the tail in SPY_SAYS writes "said"; the one in SPY_READS reads
// SPY_KEYS bytes of its input into C:\SPY\KEYS, then writes "got" on the window's next row;
// the one in SPY_WAITS marks C:\SPY\STARTED and, writing nothing, waits until the test opens
// the FIFO C:\SPY\GO.
constexpr const char* kSpy =
    "#!/bin/sh\n"
    "spy=\"$DOS_DRIVE_C/SPY\"\n"
    "printf '%s\\n' \"$*\" >> \"$spy/TAILS\"\n"
    "echo $PPID > \"$spy/INSTALLER\"\n"
    "[ \"$*\" = \"$SPY_SAYS\" ] && printf said\n"
    "if [ \"$*\" = \"$SPY_READS\" ]; then\n"
    "  dd bs=1 count=\"$SPY_KEYS\" of=\"$spy/KEYS\" 2>/dev/null\n"
    "  printf '\\r\\ngot'\n"
    "fi\n"
    "if [ \"$*\" = \"$SPY_WAITS\" ]; then\n"
    "  : > \"$spy/STARTED\"\n"
    "  : < \"$spy/GO\"\n"
    "fi\n"
    "exit 0\n";

// Where the installer is held: after the one-shot batch file has run, at its delete, with the
// terminal raw and Ctrl-Z a stop; or in the capture, as it looks at the interpreter before the
// third child (the copy has run, the first extraction is next), with every key the children's.
// Or not held at all: the next child runs, waiting as for a key.
struct Gap {
  const char* name;
  std::string hook;  // VYX_HOOK's call and pattern; none when empty
  const char* nth;   // VYX_HOOK_NTH
  const char* nextTail;
};
const Gap kBeforeTheCapture = {"before the capture", "unlink:CRAP.BAT", "1", kCopyTail};
const Gap kInTheCapture = {"in the capture", "access:command", "3", kExtractTail};
const Gap kInAChild = {"while a child waits", "", "", kExtractTail};

// What a cell shows, as the emulator has it.
struct Shown {
  std::string text;
  int foreground;
  int background;
};

class Screen {
 public:
  explicit Screen(const PtySession& s) {
    for (int y = 1; y <= 25; ++y) {
      for (int x = 1; x <= 80; ++x) {
        const PtyCell cell = s.Cell(x, y);
        cells_.push_back({cell.text, cell.DosForeground(), cell.DosBackground()});
      }
    }
  }
  // ASCII text at x, y in PC colours, as the installer or a child draws it.
  void Put(int x, int y, std::string_view text, int foreground, int background) {
    for (const char c : text) At(x++, y) = Shown{std::string(1, c), foreground, background};
  }
  void ClearWindow() {
    for (int y = kTop; y <= kBottom; ++y) {
      Put(kLeft, y, std::string(kRight - kLeft + 1, ' '), 15, 0);
    }
  }
  // The cells where got differs from this screen (text and background everywhere, the
  // foreground where there is a character), the first few described; empty when none.
  std::string Differences(const Screen& got) const {
    std::string text;
    int count = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      const Shown& want = cells_[i];
      const Shown& is = got.cells_[i];
      if (want.text == is.text && want.background == is.background &&
          (want.text == " " || want.foreground == is.foreground)) {
        continue;
      }
      if (++count <= 5) {
        text += "cell " + std::to_string(i % 80 + 1) + "," + std::to_string(i / 80 + 1) +
                " shows '" + is.text + "' " + std::to_string(is.foreground) + "/" +
                std::to_string(is.background) + ", not '" + want.text + "' " +
                std::to_string(want.foreground) + "/" + std::to_string(want.background) + "\n";
      }
    }
    if (count > 5) text += std::to_string(count) + " cells in all\n";
    return text;
  }

 private:
  Shown& At(int x, int y) { return cells_[static_cast<std::size_t>((y - 1) * 80 + (x - 1))]; }
  std::vector<Shown> cells_;
};

// What is drawn after the gap before the capture: the last status line, the window cleared,
// the copy's "said" in it.
void DrawnAfterTheBatchFile(Screen& screen) {
  screen.Put(2, 4, "Copying Files...", 0, 3);
  screen.ClearWindow();
  screen.Put(kLeft, kTop, "said", 15, 0);
}

class InstallJobTest : public testing::Test {
 protected:
  InstallJobTest() {
    fs::create_directory(spy());
    EXPECT_EQ(mkfifo((spy() / "HOLD").c_str(), 0600), 0);
    EXPECT_EQ(mkfifo((spy() / "GO").c_str(), 0600), 0);
    const fs::path script = drive.drive().Write("SPY/command", kSpy);
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  }

  fs::path spy() const { return drive.root() / "SPY"; }

  // The installer run by a shell as its job in the foreground (the shell takes the terminal
  // back at a stop until fg is typed), held at the gap until Release(HOLD).
  std::unique_ptr<PtySession> Start(const Gap& gap, const std::vector<std::string>& settings,
                                    bool outputToAFile = false) {
    PtyOptions options;
    // Standard output in a file: the children inherit it, and the terminal, instead of each
    // running on a pseudo-terminal of its own.
    if (outputToAFile) options.stdoutPath = (spy() / "OUTPUT").string();
    options.environment = drive.EnvironmentStrings();
    options.environment.push_back("COMSPEC=" + (spy() / "command").string());
    if (!gap.hook.empty()) {
      options.environment.insert(
          options.environment.end(),
          {"LD_PRELOAD=" + PreloadList(VYX_HOOK_PRELOAD),
           "VYX_HOOK=" + gap.hook + ":hold:" + (spy() / "HOLD").string(),
           "VYX_HOOK_NTH=" + std::string(gap.nth), "VYX_HOOK_DONE=" + (spy() / "HELD").string(),
           "VYX_HOOK_LAST=install"});
    }
    for (const std::string& setting : settings) options.environment.push_back(setting);
    options.workingDirectory = drive.package().string();
    return std::make_unique<PtySession>(
        CONSOLE_PROBE,
        std::vector<std::string>{"job", "shell", std::string(VYX_BIN_DIR) + "/install"}, options);
  }

  // Held at the gap (or the next child started), with all that was drawn before on the
  // emulator's screen: at the gap before the capture the last status line and the blank after
  // it; in the capture the copy's "said" in the window, or, with standard output in a file,
  // the window cleared to its last cell (white on black, where the picture has dark grey) and
  // the cursor back at its start.
  bool WaitUntilHeld(PtySession& s, const Gap& gap, bool outputToAFile = false) {
    return s.WaitUntil([&] {
      if (!fs::exists(spy() / (gap.hook.empty() ? "STARTED" : "HELD"))) return false;
      if (&gap == &kBeforeTheCapture) {
        std::string row;
        for (int x = 2; x <= 25; ++x) row += s.Cell(x, 3).text;
        return row == "Creating Directorys ... " && s.CursorX() == 2 && s.CursorY() == 5;
      }
      if (outputToAFile) {
        return s.Cell(kRight, kBottom).DosForeground() == 15 && s.CursorX() == kLeft &&
               s.CursorY() == kTop;
      }
      return s.Cell(kLeft, kTop).text == "s" && s.CursorX() == kLeft + 4 && s.CursorY() == kTop;
    });
  }

  // The installer's pid, as its children have it.
  pid_t Installer() const {
    return static_cast<pid_t>(std::stol(drive.drive().Read("SPY/INSTALLER")));
  }

  // Lets a run waiting at the FIFO go on: opened for writing once its reader is there.
  bool Release(PtySession& s, const char* fifo) {
    const std::string path = (spy() / fifo).string();
    return s.WaitUntil([&] {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      close(fd);
      return true;
    });
  }

  // The shell's part after a stop: its lines over the screen, then fg typed at its prompt.
  // True once the installer runs again with its modes back.
  static bool Fg(PtySession& s, pid_t installer) {
    if (!s.WaitUntil([&] {
          return ProcessState(installer) == 'T' &&
                 s.ScreenText().find("[1] + Stopped") != std::string::npos;
        })) {
      return false;
    }
    s.SendKeys("fg\r");
    return s.WaitUntil([&] { return ProcessState(installer) != 'T' && s.ReadsSingleKeys(); });
  }

  PackageDrive drive;
};

// Stopped between two children and continued by fg, the installer shows its whole screen
// again, over what the shell wrote meanwhile: before the capture by Ctrl-Z, which the raw
// terminal makes a stop; in the capture, where Ctrl-Z is a key for the next child, by the stop
// signal that a shell's kill sends; with the children on pseudo-terminals of their own, and
// with standard output in a file, which they inherit. The next child writes nothing before
// the test looks. So too when it is stopped while a child on a pseudo-terminal waits.
TEST_F(InstallJobTest, StoppedAndContinuedItDrawsItsWholeScreenAgain) {
  struct Case {
    const Gap* gap;
    bool outputToAFile;
  };
  for (const Case& c : {Case{&kBeforeTheCapture, false}, Case{&kInTheCapture, false},
                        Case{&kInTheCapture, true}, Case{&kInAChild, false}}) {
    const Gap* gap = c.gap;
    SCOPED_TRACE(std::string(gap->name) + (c.outputToAFile ? ", standard output in a file" : ""));
    fs::remove(spy() / "HELD");
    fs::remove(spy() / "STARTED");
    auto s = Start(
        *gap, {"SPY_SAYS=" + std::string(kCopyTail), "SPY_WAITS=" + std::string(gap->nextTail)},
        c.outputToAFile);
    ASSERT_TRUE(WaitUntilHeld(*s, *gap, c.outputToAFile)) << s->ScreenText();
    const pid_t installer = Installer();
    Screen want(*s);
    if (gap == &kBeforeTheCapture) {
      s->SendKeys("\x1a");  // Ctrl-Z
      DrawnAfterTheBatchFile(want);
    } else {
      ASSERT_EQ(kill(-installer, SIGTSTP), 0);
    }
    ASSERT_TRUE(Fg(*s, installer)) << s->ScreenText();
    if (!gap->hook.empty()) {
      ASSERT_TRUE(Release(*s, "HOLD"));
    }
    ASSERT_TRUE(s->WaitUntil([&] { return fs::exists(spy() / "STARTED"); })) << s->ScreenText();
    EXPECT_TRUE(s->WaitUntil([&] { return want.Differences(Screen(*s)).empty(); }))
        << want.Differences(Screen(*s)) << s->ScreenText();
    ASSERT_TRUE(Release(*s, "GO"));
    EXPECT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  }
}

// Keys typed while the installer is between two children wait, unechoed, and are the next
// child's input, byte for byte; in the capture Ctrl-Z among them is a key too, not a stop.
TEST_F(InstallJobTest, KeysTypedBetweenTwoChildrenGoUnseenToTheNext) {
  struct Case {
    const Gap* gap;
    std::string keys;
  };
  for (const Case& c : {Case{&kBeforeTheCapture, "Q7%\r"}, Case{&kInTheCapture, "Q7%\r\x1a"}}) {
    SCOPED_TRACE(c.gap->name);
    fs::remove(spy() / "HELD");
    fs::remove(spy() / "KEYS");
    auto s = Start(
        *c.gap, {"SPY_SAYS=" + std::string(kCopyTail), "SPY_READS=" + std::string(c.gap->nextTail),
                 "SPY_KEYS=" + std::to_string(c.keys.size())});
    ASSERT_TRUE(WaitUntilHeld(*s, *c.gap)) << s->ScreenText();
    Screen want(*s);
    s->SendKeys(c.keys);
    ASSERT_TRUE(Release(*s, "HOLD"));
    // An echo would have reached the screen before the child's "got", which it writes once it
    // has read the keys.
    ASSERT_TRUE(s->WaitUntil([&] { return s->CursorX() == kLeft + 3 && s->CursorY() == kBottom; }))
        << s->ScreenText();
    if (c.gap == &kBeforeTheCapture) DrawnAfterTheBatchFile(want);
    want.Put(kLeft, kBottom, "got", 15, 0);
    EXPECT_EQ(want.Differences(Screen(*s)), "") << s->ScreenText();
    EXPECT_EQ(drive.drive().Read("SPY/KEYS"), c.keys);
    EXPECT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  }
}

}  // namespace
}  // namespace vyxtest

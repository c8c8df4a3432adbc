// The terminal layer as the extractor uses it, on a pseudo-terminal or on none: limits and
// signals, job control (stops, the background, a pager), the question and its key, colours and
// the cursor queries of a run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/terminal_watch.h"
#include "tests/support/archive_builder.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/vyxo_text.h"

namespace {

using vyxtest::IsCooked;
using vyxtest::JobPid;
using vyxtest::ProcessState;
using vyxtest::ArchiveBuilder;
using vyxtest::TempDir;

const std::string kVyxo = std::string(VYX_BIN_DIR) + "/vyxo";

// A drive C: with the current directory C:\WORK.
class TerminalInUse : public testing::Test {
 protected:
  TerminalInUse() { std::filesystem::create_directory(work()); }
  std::filesystem::path work() const { return drive.path() / "WORK"; }

  // vyxo ARC on a terminal of its own; as a shell's job, in the foreground or the
  // background, when job is "fg" or "bg".
  std::unique_ptr<vyxtest::PtySession> Start(const ArchiveBuilder& archive,
                                              vyxtest::PtyOptions options = {},
                                              const std::string& job = "") {
    drive.Write("WORK/ARC.VYX", archive.bytes());
    options.environment.push_back("DOS_DRIVE_C=" + drive.path().string());
    options.workingDirectory = work().string();
    std::vector<std::string> args = {"ARC"};
    if (!job.empty()) args = {"job", job, kVyxo, "ARC"};
    return std::make_unique<vyxtest::PtySession>(job.empty() ? kVyxo : CONSOLE_PROBE, args,
                                                  options);
  }

  TempDir drive;
};

TEST_F(TerminalInUse, AFileSizeLimitIsAFullDisk) {
  // As a shell's ulimit -f leaves it: the limit set, SIGXFSZ in its default disposition.
  drive.Write("WORK/ARC.VYX",
              ArchiveBuilder().Stored("BIG.DAT", std::string(20000, 'x')).End().bytes());
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string root = "DOS_DRIVE_C=" + drive.path().string();
  const std::string dir = work().string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    signal(SIGXFSZ, SIG_DFL);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    putenv(const_cast<char*>(root.c_str()));
    execl(kVyxo.c_str(), kVyxo.c_str(), "ARC", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_NE(text.find("Version 1.7"), std::string::npos) << text;
  EXPECT_NE(text.find("Extracting: BIG.DAT ...    Disk Full"), std::string::npos) << text;
  EXPECT_EQ(std::filesystem::file_size(work() / "BIG.DAT"), 4096u);
}

TEST_F(TerminalInUse, AStopAtTheQuestionAndFgKeepTheTerminalSane) {
  drive.Write("WORK/A.TXT", "old");
  auto s = Start(ArchiveBuilder().Stored("A.TXT", "new").End(), {}, "fg");
  const pid_t pid = JobPid(*s);
  ASSERT_GT(pid, 0) << s->ScreenText();
  ASSERT_TRUE(s->WaitForText("Overwrite (Y/N)?")) << s->ScreenText();
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("\x1a");  // Ctrl-Z
  ASSERT_TRUE(s->WaitUntil([&] { return ProcessState(pid) == 'T'; })) << s->ScreenText();
  termios modes;
  ASSERT_TRUE(s->GetTermios(modes));
  EXPECT_TRUE(IsCooked(modes)) << "stopped in the modes of the program";
  // The shell takes the terminal in its line mode, writes its lines, and on fg leaves the
  // modes as they are (as dash does).
  termios line = modes;
  line.c_lflag |= ICANON | ECHO | ISIG;
  line.c_iflag |= ICRNL;
  ASSERT_TRUE(vyxtest::SetModesAsShell(pid, line));
  ASSERT_TRUE(
      vyxtest::WriteAsShell(pid, "\r\n[1] + Stopped  vyxo ARC\r\n$ fg\r\nvyxo ARC\r\n"));
  ASSERT_TRUE(s->WaitForText("$ fg")) << s->ScreenText();
  kill(pid, SIGCONT);
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("y");  // one key, no Enter
  ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  EXPECT_EQ(drive.Read("WORK/A.TXT"), "new");
  // The answer and the progress row below the shell's lines; no report shown as text.
  EXPECT_EQ(s->ScreenRow(9), "vyxo ARC") << s->ScreenText();
  EXPECT_EQ(s->ScreenRow(10), "y") << s->ScreenText();
  EXPECT_EQ(s->ScreenRow(11), "Extracting: A.TXT ... done") << s->ScreenText();
  EXPECT_EQ(s->ScreenText().find("^["), std::string::npos) << s->ScreenText();
  ASSERT_TRUE(s->GetTermios(modes));
  EXPECT_TRUE(IsCooked(modes));
}

TEST_F(TerminalInUse, ABackgroundRunThatNeedsNoAnswerRunsToItsEnd) {
  auto s = Start(ArchiveBuilder().Stored("A.TXT", "a").Stored("B.TXT", "b").End(), {}, "bg");
  ASSERT_TRUE(s->WaitForText("exit ")) << s->ScreenText();
  EXPECT_EQ(s->ScreenText().find("stopped by"), std::string::npos) << s->ScreenText();
  EXPECT_NE(s->ScreenText().find("exit 0"), std::string::npos) << s->ScreenText();
  EXPECT_EQ(drive.Read("WORK/A.TXT"), "a");
  EXPECT_EQ(drive.Read("WORK/B.TXT"), "b");
  EXPECT_EQ(s->WaitForExit(), 0);
}

TEST_F(TerminalInUse, ABackgroundRunThatNeedsAnAnswerWaitsStoppedForTheForeground) {
  drive.Write("WORK/A.TXT", "old");
  auto s = Start(ArchiveBuilder().Stored("A.TXT", "new").End(), {}, "bg");
  // Stopped as a reader in the background is, then brought to the foreground.
  ASSERT_TRUE(s->WaitForText("stopped by " + std::to_string(SIGTTIN))) << s->ScreenText();
  EXPECT_EQ(s->ScreenText().find("stopped by " + std::to_string(SIGTTOU)), std::string::npos);
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("y");
  EXPECT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  EXPECT_EQ(drive.Read("WORK/A.TXT"), "new");
}

TEST_F(TerminalInUse, ARunPipedIntoAPagerLeavesTheModesToThePager) {
  const std::string fifo = (drive.path() / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int pager = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pager, 0);
  // Enough entries to fill the pipe: the run then waits on its output, reading no key.
  ArchiveBuilder archive;
  for (int i = 0; i < 2500; ++i) archive.Stored("F" + std::to_string(i) + ".TXT", "x");
  vyxtest::PtyOptions options;
  options.stdoutPath = fifo;
  auto s = Start(archive.End(), options);
  auto queued = [&] {
    int n = 0;
    return ioctl(pager, FIONREAD, &n) == 0 ? n : 0;
  };
  ASSERT_TRUE(s->WaitUntil([&] { return queued() >= fcntl(pager, F_GETPIPE_SZ) - 4096; }));
  termios modes;
  ASSERT_TRUE(s->GetTermios(modes));
  EXPECT_TRUE(IsCooked(modes)) << "the modes changed while no key was read";
  // The pager sets its own modes and reads everything.
  termios own = modes;
  own.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  ASSERT_TRUE(vyxtest::SetModesAsShell(s->Pid(), own));
  std::string text;
  ASSERT_TRUE(s->WaitUntil([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pager, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return n == 0;  // every writer gone: the run has ended
  }));
  close(pager);
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_NE(text.find("Extracting: F2499.TXT ..."), std::string::npos);
  ASSERT_TRUE(s->GetTermios(modes));
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), 0u) << "the pager's modes were taken back";
}

TEST_F(TerminalInUse, TheQuestionIsSeenBeforeTheKeyIsRead) {
  drive.Write("WORK/A.TXT", "old");
  vyxtest::PtyOptions options;
  options.stdoutPath = (drive.path() / "out.txt").string();
  auto s = Start(ArchiveBuilder().Stored("A.TXT", "new").End(), options);
  const std::string question = "WARNING: A.TXT already exists.  Overwrite (Y/N)? ";
  EXPECT_TRUE(s->WaitUntil([&] {
    return vyxtest::ReadFile(drive.path() / "out.txt").find(question) != std::string::npos;
  }));
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("n");
  EXPECT_EQ(s->WaitForExit(), 0);
  EXPECT_NE(vyxtest::ReadFile(drive.path() / "out.txt").find(question + "n\r\n"),
            std::string::npos);
  EXPECT_EQ(drive.Read("WORK/A.TXT"), "old");
}

TEST_F(TerminalInUse, ClearsAreInTheTerminalsOwnColours) {
  // vyxo sets no colour of its own: the rows it clears keep the terminal's default colours.
  auto s = Start(ArchiveBuilder().Stored("A.TXT", "hello").Stored("B.TXT", "b").End());
  ASSERT_EQ(s->WaitForExit(), 0) << s->ScreenText();
  ASSERT_EQ(s->ScreenRow(6), "Extracting: B.TXT ... done") << s->ScreenText();
  for (int row = 5; row <= 7; ++row) {
    for (int x = 20; x <= 80; ++x) {
      EXPECT_EQ(s->Cell(x, row).background, -1) << x << "," << row;
      EXPECT_EQ(s->Cell(x, row).foreground, -1) << x << "," << row;
    }
  }
}

TEST_F(TerminalInUse, TheTerminalIsAskedAtMostOncePerEntry) {
  // Entries that print nothing, a CRC warning, an overwrite question, an unknown method;
  // then a run that extracts nothing. Each extracted entry is one question, the row of its
  // byte count is reached without one.
  vyxtest::EntrySpec bad;
  bad.name = "C.TXT";
  bad.data = "crc";
  bad.crcGiven = true;
  bad.crc = 1;
  vyxtest::EntrySpec unknown;
  unknown.name = "E.TXT";
  unknown.data = "?";
  unknown.method = 9;
  drive.Write("WORK/D.TXT", "old");
  auto s = Start(ArchiveBuilder()
                     .Stored("A.TXT", "a")
                     .Stored("B.TXT", "b")
                     .Add(bad)
                     .Stored("D.TXT", "d")
                     .Add(unknown)
                     .End());
  ASSERT_TRUE(s->WaitForText("Overwrite (Y/N)?")) << s->ScreenText();
  ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
  s->SendKeys("y");
  ASSERT_EQ(s->WaitForExit(), 1) << s->ScreenText();  // a damaged entry and an unknown method
  EXPECT_EQ(vyxtest::CountOf(s->Transcript(), "\x1b[6n"), 5) << s->ScreenText();
  EXPECT_EQ(vyxtest::NeedlessSequences(s->Transcript()), std::vector<std::string>{});

  auto none = Start(ArchiveBuilder().End());
  ASSERT_EQ(none->WaitForExit(), 3) << none->ScreenText();  // nothing to select
  EXPECT_EQ(vyxtest::CountOf(none->Transcript(), "\x1b[6n"), 0);
}

// Rows of exactly 80 columns: on the PC the cursor went on to the next row as the 80th
// column was written, where a terminal waits for the next character. An entry's row that ends
// in the last column has its " done" at the start of the next row, and a CRC warning of 80
// columns is followed by a blank row, near the top and on the bottom row alike.
TEST_F(TerminalInUse, RowsOfExactly80ColumnsGoOnAtTheStartOfTheNextRow) {
  // Names of one component: *.* selects them.
  const std::string full = std::string(56, 'A') + ".TXT";
  const std::string damaged = std::string(45, 'B') + ".TXT";
  ASSERT_EQ(("Extracting: " + full + " ...    ").size(), 80u);
  ASSERT_EQ(vyxtest::CrcWarningRow(damaged).size(), 80u);
  vyxtest::EntrySpec bad;
  bad.name = damaged;
  bad.data = "crc";
  bad.crcGiven = true;
  bad.crc = 1;
  for (const int fillers : {0, 30}) {
    SCOPED_TRACE(std::to_string(fillers) + " entries before");
    for (const std::string& name : {full, damaged, std::string("C.TXT")}) {
      std::filesystem::remove(work() / name);
    }
    ArchiveBuilder archive;
    for (int i = 0; i < fillers; ++i) archive.Stored("F" + std::to_string(i) + ".TXT", "f");
    auto s = Start(archive.Stored(full, "full").Add(bad).Stored("C.TXT", "c").End());
    ASSERT_EQ(s->WaitForExit(), 1) << s->ScreenText();
    int row = 1;
    while (row <= 25 && s->ScreenRow(row).rfind("Extracting: " + full, 0) != 0) ++row;
    ASSERT_LE(row, 17) << s->ScreenText();
    if (fillers > 0) {
      EXPECT_EQ(row, 17) << "the last rows of a screen that scrolled";
    }
    const std::vector<std::string> rows = {
        "Extracting: " + full + " ...",
        " done",
        "Extracting: " + damaged + " ...",
        vyxtest::CrcWarningRow(damaged),
        "",
        vyxtest::CrcValuesRow(1, "crc"),
        " done",
        "Extracting: C.TXT ... done",
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(s->ScreenRow(row + static_cast<int>(i)), rows[i]) << s->ScreenText();
    }
    EXPECT_EQ(drive.Read("WORK/" + full), "full");
  }
  // Standard output in a file gets the program's bytes, no move of the terminal's among them.
  for (const std::string& name : {full, damaged, std::string("C.TXT")}) {
    std::filesystem::remove(work() / name);
  }
  vyxtest::PtyOptions options;
  options.stdoutPath = (drive.path() / "out.txt").string();
  auto s = Start(ArchiveBuilder().Stored(full, "full").Add(bad).End(), options);
  ASSERT_EQ(s->WaitForExit(), 1) << s->ScreenText();
  const std::string text = vyxtest::ReadFile(drive.path() / "out.txt");
  EXPECT_NE(text.find("Extracting: " + full + " ...     done\r\n4Extracting: " + damaged +
                      " ...    \r\n" + vyxtest::CrcWarningRow(damaged) + "\r\n   Stored"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

}  // namespace

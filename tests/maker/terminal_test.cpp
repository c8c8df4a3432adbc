// vyxa on a terminal: the overwrite question answered at the keyboard, and the progress line of
// work that takes more than a second (here -p into a pipe that the test drains slowly).
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vyxtest::ArchiveBuilder;
using vyxtest::Count;
using vyxtest::TempDir;
using vyxtest::Vyxa;

const std::string kVyxa = std::string(VYX_BIN_DIR) + "/vyxa";

class VyxaQuestion : public ::testing::Test {
 protected:
  VyxaQuestion() {
    ArchiveBuilder archive;
    for (const char* name : kNames) archive.Stored(name, "new");
    dir.Write("A.VYX", archive.End().bytes());
    for (const char* name : kNames) dir.Write(std::string("OUT/") + name, "old");
  }

  std::unique_ptr<vyxtest::PtySession> Start(const std::vector<std::string>& more = {}) {
    vyxtest::PtyOptions o;
    o.workingDirectory = dir.path().string();
    std::vector<std::string> args = {"-x", "-d", "OUT", "A.VYX"};
    args.insert(args.begin(), more.begin(), more.end());
    return std::make_unique<vyxtest::PtySession>(kVyxa, args, o);
  }

  void ExpectFiles(const std::vector<std::string>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(dir.Read(std::string("OUT/") + kNames[i]), expected[i]) << kNames[i];
    }
  }

  static bool Asked(vyxtest::PtySession& s, const std::string& name, std::size_t times = 1) {
    const std::string prompt = "vyxa: replace " + name + "? [y]es, [n]o, [A]ll, [N]one: ";
    return s.WaitUntil([&] { return Count(s.Transcript(), prompt) >= times; });
  }

  static constexpr const char* kNames[] = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};
  TempDir dir;
};

TEST_F(VyxaQuestion, YesNoAndAll) {
  auto s = Start();
  ASSERT_TRUE(Asked(*s, "A.TXT")) << s->ScreenText();
  s->SendKeys("y");  // one key answers, no Enter
  ASSERT_TRUE(Asked(*s, "B.TXT")) << s->ScreenText();
  s->SendKeys("\r");  // Enter, from habit, is no answer and asks nothing again
  s->SendKeys("p");   // not an answer: asked again
  ASSERT_TRUE(Asked(*s, "B.TXT", 2)) << s->ScreenText();
  s->SendKeys("\x1b[A");  // nor is a key sent as a sequence, whose last byte is A
  ASSERT_TRUE(Asked(*s, "B.TXT", 3)) << s->ScreenText();
  s->SendKeys("n");
  ASSERT_TRUE(Asked(*s, "C.TXT")) << s->ScreenText();
  EXPECT_EQ(Count(s->Transcript(), "replace B.TXT"), 3u) << s->ScreenText();
  s->SendKeys("A");  // this one and all that follow
  EXPECT_EQ(s->WaitForExit(), 1) << s->ScreenText();
  EXPECT_EQ(Count(s->Transcript(), "replace D.TXT"), 0u);
  EXPECT_EQ(Count(s->Transcript(), "replace E.TXT"), 0u);
  EXPECT_NE(s->ScreenText().find("vyxa: B.TXT: exists, not replaced"), std::string::npos)
      << s->ScreenText();
  const std::vector<std::string> expected = {"new", "old", "new", "new", "new"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(dir.Read(std::string("OUT/") + kNames[i]), expected[i]) << kNames[i];
  }
}

TEST_F(VyxaQuestion, NoneKeepsEveryFileAndAsksNoMore) {
  auto s = Start({"-v"});
  ASSERT_TRUE(Asked(*s, "A.TXT")) << s->ScreenText();
  s->SendKeys("N");
  EXPECT_EQ(s->WaitForExit(), 1) << s->ScreenText();
  EXPECT_EQ(Count(s->Transcript(), "vyxa: replace "), 1u);
  EXPECT_EQ(Count(s->ScreenText(), ": exists, not replaced"), 5u) << s->ScreenText();
  for (const char* name : kNames) EXPECT_EQ(dir.Read(std::string("OUT/") + name), "old");
}

TEST_F(VyxaQuestion, KeysTypedAtOnceAnswerOneQuestionEach) {
  auto s = Start();
  ASSERT_TRUE(Asked(*s, "A.TXT")) << s->ScreenText();
  // x is no answer: C.TXT is asked again, and N answers that for it and the rest.
  s->SendKeys("ynxN");
  EXPECT_EQ(s->WaitForExit(), 1) << s->ScreenText();
  ExpectFiles({"new", "old", "old", "old", "old"});
  EXPECT_EQ(Count(s->Transcript(), "replace C.TXT"), 2u) << s->ScreenText();
  EXPECT_EQ(Count(s->Transcript(), "replace D.TXT"), 0u) << s->ScreenText();
  // Each answer stands after its question; the terminal echoed nothing itself.
  for (const char* row : {"vyxa: replace A.TXT? [y]es, [n]o, [A]ll, [N]one: y",
                          "vyxa: replace B.TXT? [y]es, [n]o, [A]ll, [N]one: n",
                          "vyxa: replace C.TXT? [y]es, [n]o, [A]ll, [N]one: N"}) {
    EXPECT_NE(s->ScreenText().find(std::string(row) + "\n"), std::string::npos) << s->ScreenText();
  }
}

// Whatever ends the program while it waits for the key, the terminal has its modes back; and
// what it kept is as the way out says: Ctrl-D keeps this file and all that follow.
TEST_F(VyxaQuestion, TheTerminalsModesComeBackOnEveryWayOut) {
  struct Case {
    const char* what;
    const char* keys;  // typed, or nullptr
    int signal;        // sent, or 0
    int exitCode;
    const char* files;  // what each file holds after it: "new" or "old"
  };
  const std::vector<Case> cases = {
      {"Ctrl-C", "\x03", 0, 128 + SIGINT, "old"},
      {"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM, "old"},
      {"SIGHUP", nullptr, SIGHUP, 128 + SIGHUP, "old"},
      {"SIGUSR1", nullptr, SIGUSR1, 128 + SIGUSR1, "old"},
      {"SIGALRM", nullptr, SIGALRM, 128 + SIGALRM, "old"},
      {"Ctrl-D", "\x04", 0, 1, "old"},
      {"an answer", "A", 0, 0, "new"},
  };
  for (const Case& c : cases) {
    for (const char* name : kNames) dir.Write(std::string("OUT/") + name, "old");
    auto s = Start();
    termios before{};
    ASSERT_TRUE(s->GetTermios(before));
    ASSERT_EQ(before.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    ASSERT_TRUE(Asked(*s, "A.TXT")) << s->ScreenText();
    termios asking{};
    ASSERT_TRUE(s->GetTermios(asking));
    EXPECT_EQ(asking.c_lflag & (ICANON | ECHO), 0u) << c.what;  // one key, no echo
    EXPECT_NE(asking.c_lflag & ISIG, 0u) << c.what;             // Ctrl-C still acts
    if (c.keys != nullptr) s->SendKeys(c.keys);
    if (c.signal != 0) kill(s->Pid(), c.signal);
    EXPECT_EQ(s->WaitForExit(), c.exitCode) << c.what;
    termios after{};
    ASSERT_TRUE(s->GetTermios(after));
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.what;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.what;
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]) << c.what;
    EXPECT_EQ(Count(s->Transcript(), "vyxa: replace "), 1u) << c.what << "\n" << s->ScreenText();
    for (const char* name : kNames) {
      EXPECT_EQ(dir.Read(std::string("OUT/") + name), c.files) << c.what << " " << name;
    }
  }
}

// An archive of one stored entry written with -p into a FIFO that the test drains at about
// 1.3 MB/s for as long as it needs the run to go on (the whole run would take two seconds),
// then at full speed. When the line is due and how often it is drawn: ProgressMeter's tests,
// on a clock of their own.
class VyxaSlowPipe : public ::testing::Test {
 protected:
  VyxaSlowPipe() : data(vyxtest::Pattern(2560 * 1024, 7)) {
    dir.Write("A.VYX", ArchiveBuilder().Stored("DATA.BIN", data).End().bytes());
    const std::string pipe = (dir.path() / "PIPE").string();
    if (mkfifo(pipe.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
    // Opened here first, so that the session's open for writing does not wait.
    reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    options.workingDirectory = dir.path().string();
    options.stdoutPath = pipe;
  }
  ~VyxaSlowPipe() override { close(reader); }

  // Takes at most 64 KiB every 50 ms while the program runs.
  void Drain() {
    const auto now = Clock::now();
    if (now - lastRead < 50ms) return;
    lastRead = now;
    Read();
  }
  bool Read() {
    char block[65536];
    const ssize_t n = read(reader, block, sizeof block);
    if (n > 0) received.append(block, static_cast<std::size_t>(n));
    return n > 0;
  }
  // Drains the pipe slowly until `slowly` holds (or the program has ended).
  bool DrainSlowlyUntil(vyxtest::PtySession& s, const std::function<bool()>& slowly) {
    return s.WaitUntil(
        [&] {
          Drain();
          return slowly();
        },
        20s);
  }
  // The rest at full speed, on a thread of its own while the session takes in the terminal's
  // output; the program's exit code.
  int RunToTheEnd(vyxtest::PtySession& s) {
    fcntl(reader, F_SETFL, 0);
    std::thread rest([&] {
      while (Read()) {
      }
    });
    const int code = s.WaitForExit();
    rest.join();
    return code;
  }

  TempDir dir;
  std::string data;
  int reader = -1;
  vyxtest::PtyOptions options;
  std::string received;
  Clock::time_point lastRead{};
};

TEST_F(VyxaSlowPipe, AProgressLineIsDrawnAndRemovedOnTheTerminal) {
  vyxtest::PtySession s(kVyxa, {"-xp", "A.VYX"}, options);
  ASSERT_TRUE(
      DrainSlowlyUntil(s, [&] { return s.ScreenText().find(" left") != std::string::npos; }))
      << s.ScreenText();
  const std::string line = s.ScreenRow(s.CursorY());
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(vyxa: \d+(\.\d)? (B|KiB|MiB) of 2\.5 MiB  \d+%  \d+(\.\d)? (B|KiB|MiB)/s  \d+:\d\d left)")))
      << line;
  // Drawn again in place.
  EXPECT_TRUE(DrainSlowlyUntil(s, [&] { return Count(s.Transcript(), "\rvyxa: ") >= 2; }))
      << s.Transcript();
  EXPECT_EQ(RunToTheEnd(s), 0) << s.ScreenText();
  EXPECT_TRUE(received == data);
  // Removed at the end: the screen is blank again, the cursor at the start of the row.
  EXPECT_EQ(s.ScreenText().find_first_not_of("\n"), std::string::npos) << s.ScreenText();
  EXPECT_EQ(s.CursorX(), 1);
  // Through the meter: a few lines in all, where each of the run's blocks would draw one.
  EXPECT_LE(Count(s.Transcript(), "\rvyxa: "), 5u) << s.Transcript();
}

TEST_F(VyxaSlowPipe, CtrlCTakesTheProgressLineOffAndEndsTheRunByTheSignal) {
  vyxtest::PtySession s(kVyxa, {"-xp", "A.VYX"}, options);
  termios before{};
  ASSERT_TRUE(s.GetTermios(before));
  ASSERT_TRUE(
      DrainSlowlyUntil(s, [&] { return s.ScreenText().find(" left") != std::string::npos; }))
      << s.ScreenText();
  s.SendKeys("\x03");
  EXPECT_EQ(s.WaitForExit(), 128 + SIGINT);
  EXPECT_EQ(s.ScreenText().find_first_not_of("\n"), std::string::npos) << s.ScreenText();
  EXPECT_EQ(s.CursorX(), 1);
  termios after{};
  ASSERT_TRUE(s.GetTermios(after));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// Writes `bytes` into a FIFO at about 1.3 MB/s while a session runs: a block of 64 KiB every
// 50 ms once a reader has it open, then closes it. The session's exit code.
int FeedSlowly(vyxtest::PtySession& s, const std::string& fifo, const std::string& bytes) {
  int fd = -1;
  std::size_t sent = 0;
  Clock::time_point last{};
  s.WaitUntil(
      [&] {
        if (fd < 0) fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // once read
        if (fd < 0 || sent == bytes.size() || Clock::now() - last < 50ms) return false;
        last = Clock::now();
        const std::size_t n = std::min<std::size_t>(65536, bytes.size() - sent);
        const ssize_t w = write(fd, bytes.data() + sent, n);
        if (w > 0) sent += static_cast<std::size_t>(w);
        if (sent == bytes.size()) close(fd);
        return false;
      },
      30s);
  return s.WaitForExit();
}

// The progress line of a run that reads its archive from a pipe, here while testing: the
// bytes done and the speed only, since no total is known.
TEST(VyxaProgress, TestingAnArchiveFromAPipeShowsBytesAndSpeedOnly) {
  TempDir dir;
  const std::string data = vyxtest::Pattern(2560 * 1024, 8);
  const std::string fifo = (dir.path() / "IN.FIFO").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  vyxtest::PtyOptions o;
  o.workingDirectory = dir.path().string();
  vyxtest::PtySession s("/bin/sh", {"-c", "exec \"$0\" -t - <IN.FIFO", kVyxa}, o);
  EXPECT_EQ(FeedSlowly(s, fifo, ArchiveBuilder().Stored("DATA.BIN", data).End().bytes()), 0)
      << s.ScreenText();
  const std::regex line(R"(\rvyxa: \d+(\.\d)? (B|KiB|MiB)  \d+(\.\d)? (B|KiB|MiB)/s\x1b\[K)");
  EXPECT_TRUE(std::regex_search(s.Transcript(), line)) << s.Transcript();
  EXPECT_EQ(s.Transcript().find(" left"), std::string::npos) << s.Transcript();
  // Taken off before the result lines.
  EXPECT_EQ(s.ScreenRow(1).rfind("testing DATA.BIN", 0), 0u) << s.ScreenText();
}

// While making, the line moves on as the files are read; with a FIFO among them, whose size is
// known only at its end, it shows the bytes read and the speed only, the FIFO's counted as they
// come. (The share of a known total is the extraction's case above, and the meter's on a clock
// of its own.)
TEST(VyxaProgress, MakingFromAFifoShowsTheBytesReadAndTheSpeedOnly) {
  for (const char* method : {"store", "best"}) {  // read as it comes; spooled first
    TempDir dir;
    dir.Write("BIG.BIN", vyxtest::Pattern(4 << 20, 9));
    const std::string fifo = (dir.path() / "SLOW.IN").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    vyxtest::PtyOptions o;
    o.workingDirectory = dir.path().string();
    vyxtest::PtySession s(kVyxa, {"-m", method, "A.VYX", "SLOW.IN", "BIG.BIN"}, o);
    EXPECT_EQ(FeedSlowly(s, fifo, vyxtest::Pattern(1600 * 1024, 10)), 0) << s.ScreenText();
    // Drawn while the FIFO still comes (past the first second), with its bytes counted.
    const std::regex line(
        R"(\rvyxa: [1-9]\d*(\.\d)? (KiB|MiB)  \d+(\.\d)? (B|KiB|MiB)/s\x1b\[K)");
    EXPECT_TRUE(std::regex_search(s.Transcript(), line)) << method << s.Transcript();
    EXPECT_EQ(s.Transcript().find(" left"), std::string::npos) << method << s.Transcript();
    // Removed at the end: the screen is blank again.
    EXPECT_EQ(s.ScreenText().find_first_not_of("\n"), std::string::npos) << s.ScreenText();
    EXPECT_EQ(vyxtest::Count(Vyxa(dir, {"-l", "A.VYX"}).output, "SLOW.IN"), 1u) << method;
  }
}

TEST_F(VyxaSlowPipe, NoProgressLineWhenStandardErrorIsNoTerminal) {
  const auto until = Clock::now() + 1200ms;
  vyxtest::PtySession s("/bin/sh", {"-c", "exec \"$0\" -xp A.VYX 2>ERRORS", kVyxa}, options);
  DrainSlowlyUntil(s, [&] { return Clock::now() >= until; });
  EXPECT_FALSE(s.Exited()) << "ended before a line would have been due";
  EXPECT_EQ(RunToTheEnd(s), 0);
  EXPECT_TRUE(received == data);
  EXPECT_EQ(s.Transcript(), "");
  EXPECT_EQ(dir.Read("ERRORS"), "");
}

}  // namespace

// Updates of one archive at once: each holds the archive from before it reads the old one until
// its rename, a second waits (and says so after a second), a rename that came between is seen,
// and a run killed while it held the name of a new archive leaves nothing that stops the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bounded_run.h"
#include "tests/support/run_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vyxtest::ArchiveBuilder;
using vyxtest::Names;
using vyxtest::OpenForWriting;
using vyxtest::TempDir;
using vyxtest::Vyxa;

constexpr const char* kWaitingNote = "vyxa: waiting for another update of A.VYX to end";

// vyxa started in dir and left running; its standard error goes to a file read at any time.
class Background {
 public:
  Background(const TempDir& dir, const std::vector<std::string>& args)
      : errors_(log_.path() / "errors") {
    const std::string program = vyxtest::BuiltProgram("vyxa").string();
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0 && !ended_) kill(pid_, SIGKILL);
    Wait();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Running() const {
    if (pid_ > 0 && !ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return pid_ > 0 && !ended_;
  }
  // The exit code; 128 + the signal that ended it.
  int Wait() {
    if (pid_ <= 0 || (!ended_ && waitpid(pid_, &status_, 0) != pid_)) return -1;
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  void Kill() {
    if (Running()) kill(pid_, SIGKILL);
  }
  std::string Errors() const { return vyxtest::ReadFile(errors_); }
  // Whether text comes on standard error while the run goes on (not bounded by time: a loaded
  // machine only makes it later; the test's own deadline ends a run that never says it).
  bool WaitForError(const std::string& text) const {
    for (;;) {
      if (Errors().find(text) != std::string::npos) return true;
      if (!Running()) return Errors().find(text) != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  TempDir log_;
  fs::path errors_;
  pid_t pid_ = -1;
  mutable bool ended_ = false;  // reaped by Running, its status kept
  mutable int status_ = 0;
};

void Finish(int fifo, const std::string& text) {
  EXPECT_EQ(write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fifo);
}

// The names an archive holds, sorted.
std::vector<std::string> Entries(const TempDir& dir, const std::string& archive) {
  const auto r = Vyxa(dir, {"-x", "-p", archive});  // checks every entry on the way
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  const auto l = Vyxa(dir, {"-l", archive});
  std::vector<std::string> names;
  for (const std::string name : {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT", "PIPE",
                                 "OLD.TXT", "NEW.TXT", "NEWER.TXT"}) {
    if (l.output.find(" " + name + "\n") != std::string::npos) names.push_back(name);
  }
  return names;
}

// What the directory holds besides the inputs: the archive alone, no temporary or lock file.
std::vector<std::string> Left(const TempDir& dir) {
  std::vector<std::string> left;
  for (const std::string& name : Names(dir.path())) {
    if (name.rfind("F", 0) != 0 && name != "PIPE") left.push_back(name);
  }
  return left;
}

TEST(VyxaConcurrentUpdates, ASecondUpdateWaitsUntilTheFirstHasRenamedItsArchive) {
  for (const bool existing : {false, true}) {
    TempDir dir;
    for (const char* f : {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT"}) dir.Write(f, f);
    if (existing) dir.Write("A.VYX", ArchiveBuilder().Stored("OLD.TXT", "old").End().bytes());
    ASSERT_EQ(mkfifo((dir.path() / "PIPE").c_str(), 0600), 0);
    // The first run holds the archive while it waits for the rest of its input.
    Background first(dir, {"-m", "store", "A.VYX", "F1.TXT", "F2.TXT", "PIPE"});
    ASSERT_TRUE(first.Started());
    const int fifo = OpenForWriting(dir.path() / "PIPE");
    ASSERT_GE(fifo, 0);
    Background second(dir, {"-m", "shrink", "A.VYX", "F3.TXT", "F4.TXT", "F5.TXT"});
    ASSERT_TRUE(second.Started());
    // It says so once it has waited a second, and is still waiting then.
    EXPECT_TRUE(second.WaitForError(kWaitingNote)) << existing << second.Errors();
    EXPECT_TRUE(second.Running()) << existing << second.Errors();
    Finish(fifo, "piped");
    EXPECT_EQ(first.Wait(), 0) << first.Errors();
    EXPECT_EQ(second.Wait(), 0) << second.Errors();
    std::vector<std::string> expected = {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT", "PIPE"};
    if (existing) expected.push_back("OLD.TXT");
    EXPECT_EQ(Entries(dir, "A.VYX"), expected) << existing;
    EXPECT_EQ(Left(dir), std::vector<std::string>{"A.VYX"}) << existing;
  }
}

TEST(VyxaConcurrentUpdates, ManyUpdatesAtOnceLoseNoRunsFiles) {
  TempDir dir;
  const std::vector<std::string> files = {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT"};
  for (const std::string& f : files) dir.Write(f, vyxtest::Pattern(300000, f[1]));
  std::vector<std::unique_ptr<Background>> runs;
  for (const std::string& f : files) {
    runs.push_back(std::make_unique<Background>(dir, std::vector<std::string>{"A.VYX", f}));
  }
  for (auto& run : runs) EXPECT_EQ(run->Wait(), 0) << run->Errors();
  EXPECT_EQ(Entries(dir, "A.VYX"), files);
  EXPECT_EQ(Left(dir), std::vector<std::string>{"A.VYX"});
}

TEST(VyxaConcurrentUpdates, ARenameWhileWaitingIsSeenAndTheNewArchiveLockedInstead) {
  TempDir dir;
  dir.Write("F4.TXT", "four");
  dir.Write("A.VYX", ArchiveBuilder().Stored("OLD.TXT", "old").End().bytes());
  dir.Write("NEW", ArchiveBuilder().Stored("NEW.TXT", "new").End().bytes());
  dir.Write("NEWER", ArchiveBuilder().Stored("NEWER.TXT", "newer").End().bytes());
  // This test is the other updater: it holds A.VYX as vyxa would.
  const int old = open((dir.path() / "A.VYX").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(old, LOCK_EX), 0);
  Background run(dir, {"A.VYX", "F4.TXT"});
  ASSERT_TRUE(run.WaitForError(kWaitingNote)) << run.Errors();
  // While the run waits for the old file: its new archive renamed into place, and then held (as a third run would hold it) before the
  // old one is let go.
  fs::rename(dir.path() / "NEW", dir.path() / "A.VYX");
  const int next = open((dir.path() / "A.VYX").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(next, LOCK_EX), 0);
  close(old);
  std::this_thread::sleep_for(500ms);
  // Holding a file the name no longer leads to, the run must not go on.
  EXPECT_TRUE(run.Running()) << run.Errors();
  fs::rename(dir.path() / "NEWER", dir.path() / "A.VYX");
  close(next);
  EXPECT_EQ(run.Wait(), 0) << run.Errors();
  EXPECT_EQ(Entries(dir, "A.VYX"), (std::vector<std::string>{"F4.TXT", "NEWER.TXT"}));
}

TEST(VyxaConcurrentUpdates, ARunKilledWhileMakingANewArchiveLeavesNothingInTheWay) {
  TempDir dir;
  dir.Write("F1.TXT", "one");
  ASSERT_EQ(mkfifo((dir.path() / "PIPE").c_str(), 0600), 0);
  {
    Background killed(dir, {"A.VYX", "PIPE"});
    const int fifo = OpenForWriting(dir.path() / "PIPE");
    ASSERT_GE(fifo, 0);
    killed.Kill();
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
    close(fifo);
  }
  fs::remove(dir.path() / "PIPE");
  // Whatever the killed run left (its temporary file, the stand-in of the name) stops no one.
  const auto r = Vyxa(dir, {"A.VYX", "F1.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.errors.find("waiting"), std::string::npos) << r.errors;
  EXPECT_EQ(Entries(dir, "A.VYX"), std::vector<std::string>{"F1.TXT"});
  const std::vector<std::string> left = Left(dir);
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& n) { return n.find(".lock") != std::string::npos; }),
            0)
      << ::testing::PrintToString(left);
}

}  // namespace

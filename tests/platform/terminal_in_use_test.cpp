// The terminal layer as the extractor uses it, on a pseudo-terminal or on none: limits and
// signals, job control (stops, the background, a pager), the question and its key, colours and
// the cursor queries of a run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"

namespace {

using vyxtest::ArchiveBuilder;
using vyxtest::TempDir;

const std::string kVyxo = std::string(VYX_BIN_DIR) + "/vyxo";

// A drive C: with the current directory C:\WORK.
class TerminalInUse : public testing::Test {
 protected:
  TerminalInUse() { std::filesystem::create_directory(work()); }
  std::filesystem::path work() const { return drive.path() / "WORK"; }

  std::unique_ptr<vyx_test::PtySession> Start(const ArchiveBuilder& archive,
                                              vyx_test::PtyOptions options = {}) {
    drive.Write("WORK/ARC.VYX", archive.bytes());
    options.environment.push_back("DOS_DRIVE_C=" + drive.path().string());
    options.workingDirectory = work().string();
    return std::make_unique<vyx_test::PtySession>(kVyxo, std::vector<std::string>{"ARC"}, options);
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

}  // namespace

#include "tests/support/bounded_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace vyxtest {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* program, char* const* argv, char* const* envp,
                            const RunOptions& options, int in, int out, int err) {
  setsid();
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  signal(SIGPIPE, SIG_DFL);
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
    _exit(126);
  }
  if (options.fileSizeLimit >= 0) {
    // A write beyond the limit comes back short (EFBIG) instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
    limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execve(program, argv, envp);
  _exit(127);
}

}  // namespace

std::filesystem::path BuiltProgram(const std::string& name) {
  return std::filesystem::path(VYX_BIN_DIR) / name;
}

std::string AddressSanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) {
      return line.substr(at);
    }
  }
  return "";
}

BoundedResult RunBounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const BoundedOptions& options) {
  const std::string path = program.string();
  std::vector<std::string> env = ChildEnvironment(options.run);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int outPipe[2], errPipe[2];
  if (in < 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ThrowErrno("pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0)
    ExecChild(path.c_str(), argv.data(), envp.data(), options.run, in, outPipe[1], errPipe[1]);
  close(in);
  close(outPipe[1]);
  close(errPipe[1]);

  BoundedResult result;
  const Clock::time_point deadline = Clock::now() + options.deadline;
  if (options.whileRunning) options.whileRunning();
  if (options.whileRunningChild) options.whileRunningChild(pid);

  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&result.output, &result.errors};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // The child leads its own process group: whatever it started goes with it.
      kill(-pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd polled[2];
    nfds_t count = 0;
    for (int fd : fds) {
      if (fd >= 0) polled[count++] = {fd, POLLIN, 0};
    }
    const int ready = poll(polled, count, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      const int which = polled[i].fd == fds[0] ? 0 : 1;
      char buffer[8192];
      const ssize_t n = read(fds[which], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[which]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[which]);
        fds[which] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }

  // Standard output closed is not the end yet: the deadline holds for the exit too.
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) ThrowErrno("waitpid");
    if (done == 0) {
      if (Clock::now() >= deadline) {
        kill(-pid, SIGKILL);
        result.timedOut = true;
      } else {
        usleep(1000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vyxtest

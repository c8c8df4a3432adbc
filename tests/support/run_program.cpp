// Running the built programs as a user would: a child process in its own session (so it has no
// controlling terminal), standard input fed from a string, standard output and standard error
// captured in full; the one child runner, with a deadline when one is asked for.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vyxtest {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Makes every directory and file below root writable and searchable, so that removal works
// after a test has made something read-only.
void MakeWritable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  // The body opens up a directory before increment descends into it, so a locked one can be read
  // by then. increment also resets ec: a failed permission change does not end the walk.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // fs::permissions follows links, so without this the mode of a target outside root could
    // change.
    if (it->is_symlink(ec)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* program, char* const* argv, char* const* envp,
                            const RunOptions& options, int in, int out, int err) {
  // The child also becomes leader of a new process group whose id is its pid, which the kill(-pid)
  // in RunChild relies on.
  setsid();  // no controlling terminal
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  signal(SIGPIPE, SIG_DFL);  // whatever the test does with it
  // Failed set-up ends as exit code 126 and a failed exec as 127. _exit skips the exit handlers
  // and the stdio buffers copied from the test process.
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
    _exit(126);
  }
  if (options.fileSizeLimit >= 0) {
    // A write past the limit then comes back short (EFBIG) instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // Soft and hard limit are equal, so an unprivileged program cannot raise it again. Zero counts
    // as a limit too.
    limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
    limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execve(program, argv, envp);
  _exit(127);
}

}  // namespace

// Drops inherited entries that are unset or replaced, then appends the additions: with TMPDIR=/a
// inherited and TMPDIR set to /b, only TMPDIR=/b remains. A name in both lists still ends up set.
std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  auto removed = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& n : options.unsetEnvironment) {
      if (n == name) return true;
    }
    for (const auto& [n, v] : options.environment) {
      if (n == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!removed(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);
  return env;
}


TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in the buffer itself, so the
  // string must be writable, and afterwards it holds the real path.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vyxtest-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp");
  path_ = pattern;
}

// Removal errors go into ec and are dropped, since a destructor must not throw: a directory that
// cannot be removed simply stays.
TempDir::~TempDir() {
  MakeWritable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + target.string());
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadFile(path_ / relative);
}

bool TempDir::Exists(const std::string& relative) const {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path_ / relative, ec));
}

// Starts the child, feeds and drains its pipes in one poll loop, then reaps it. Doing both in one
// loop prevents a deadlock where the child blocks on a full output pipe while the test blocks
// writing input.
ChildEnd RunChild(const fs::path& program, const std::vector<std::string>& args,
                  const ChildRun& run) {
  using Clock = std::chrono::steady_clock;
  const RunOptions& options = run.options;
  const std::string path = program.string();
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  if (run.nullInput) {
    inPipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (inPipe[0] < 0) ThrowErrno("open /dev/null");
  } else if (pipe2(inPipe, O_CLOEXEC) != 0) {
    ThrowErrno("pipe");
  }
  // Close-on-exec keeps the test's pipe ends out of the program; the dup2 copies on 0 to 2 do not
  // carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) ThrowErrno("pipe");
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0)
    ExecChild(path.c_str(), argv.data(), envp.data(), options, inPipe[0], outPipe[1], errPipe[1]);

  // If the test kept its copies of the output write ends, read would never report end of file and
  // the loop below would not finish.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  int inFd = inPipe[1];
  if (inFd >= 0 && options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else if (inFd >= 0) {
    // poll only reports some room; a blocking write of more than fits would stall the loop.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }

  // A child that stops reading must not kill the test with SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  ChildEnd result;
  const Clock::time_point deadline = Clock::now() + run.deadline.value_or(std::chrono::milliseconds{0});
  // The cast drops fractions, so 0.4 ms left counts as 0 and the deadline as passed. The -1 for no
  // deadline is also what poll takes as waiting without limit.
  auto msLeft = [&]() -> long long {
    if (!run.deadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
  };
  // The child leads its own process group: whatever it started goes with it.
  auto killGroup = [&] {
    kill(-pid, SIGKILL);
    result.timedOut = true;
  };
  // The clock already runs, so time spent in these callbacks counts against the deadline.
  if (run.whileRunning) run.whileRunning();
  if (run.whileRunningChild) run.whileRunningChild(pid);

  std::size_t inputSent = 0;
  int outFd = outPipe[0], errFd = errPipe[0];
  // Ends when both outputs reach end of file, which may be after the child's exit if a descendant
  // still holds them.
  while (outFd >= 0 || errFd >= 0) {
    const long long left = msLeft();
    if (left == 0) {
      killGroup();
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
    if (poll(fds, count, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t n =
            write(inFd, options.input.data() + inputSent, options.input.size() - inputSent);
        if (n > 0) inputSent += static_cast<std::size_t>(n);
        // Another error, such as EPIPE from a child that closed its input, marks everything as
        // sent, so the rest is dropped and the pipe closed below.
        if (n < 0 && errno != EAGAIN && errno != EINTR) inputSent = options.input.size();
        if (inputSent == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buffer[8192];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::string& sink = fds[i].fd == outFd ? result.output : result.errors;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  for (const int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  sigaction(SIGPIPE, &previous, nullptr);

  // Standard output closed is not the end yet: a deadline holds for the exit too.
  int status = 0;
  // Without a deadline, or once killed, waitpid blocks; otherwise it returns 0 while the child
  // runs and is tried again after a millisecond. killGroup sets timedOut, so the next round waits
  // for the killed child.
  for (;;) {
    const bool wait = !run.deadline || result.timedOut;
    const pid_t done = waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) ThrowErrno("waitpid");
    if (done == 0) {
      if (msLeft() == 0) {
        killGroup();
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

RunResult RunProgram(const std::string& name, const std::vector<std::string>& args,
                     const RunOptions& options) {
  ChildRun run;
  run.options = options;
  ChildEnd end = RunChild(fs::path(VYX_BIN_DIR) / name, args, run);
  RunResult result;
  // Folds an end by signal into the shell's numbering: SIGSEGV, 11, gives 139.
  result.exitCode = end.signal != 0 ? 128 + end.signal : end.exitCode;
  result.output = std::move(end.output);
  result.errors = std::move(end.errors);
  return result;
}

fs::path DataPath(const std::string& relative) {
  return fs::path(VYX_DATA_DIR) / relative;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace vyxtest

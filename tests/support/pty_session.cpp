#include "tests/support/pty_session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"

extern char** environ;

namespace vyxtest {
namespace {

using Clock = std::chrono::steady_clock;

// ANSI palette order (red = 1, blue = 4) to PC text colours (blue = 1, red = 4): the three
// colour bits are mirrored, the brightness bit stays.
int AnsiToDos(int ansi) {
  // Colour 1 becomes 4, and 12, which is 8 + 4, becomes 8 + 1 = 9. The codes -1 and -2 from
  // ColourIndex pass through unchanged.
  if (ansi < 0 || ansi > 15) return ansi;
  constexpr int kMirror[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (ansi & 8) | kMirror[ansi & 7];
}

int ColourIndex(const VTermColor& colour, bool foreground) {
  // Tested before the index: in libvterm the default mark is a flag of its own, set beside the
  // colour type.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;  // a direct RGB colour: not one of ours
}

std::vector<std::string> BuildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  auto nameOf = [](const std::string& s) { return s.substr(0, s.find('=')); };
  // An added variable replaces an inherited one of the same name, so the child does not see two;
  // if extra repeats a name, the last one wins.
  for (const std::string& add : extra) {
    const std::string name = nameOf(add);
    std::erase_if(env, [&](const std::string& s) { return nameOf(s) == name; });
    env.push_back(add);
  }
  if (std::none_of(env.begin(), env.end(),
                   [&](const std::string& s) { return nameOf(s) == "TERM"; })) {
    env.emplace_back("TERM=xterm");
  }
  return env;
}

// How many bytes at the end of bytes begin a UTF-8 character whose rest has not come yet.
std::size_t CutOffTail(const std::string& bytes) {
  // For a tail of E2 96 the first step meets 96, a continuation byte, and the second meets E2,
  // which announces 3 bytes: 3 is more than 2, so 2 bytes are held back. Three steps are enough,
  // because a 4-byte character that is cut has at most 3 bytes here.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

int PtyCell::DosForeground() const {
  return AnsiToDos(foreground);
}
int PtyCell::DosBackground() const {
  return AnsiToDos(background);
}

PtySession::PtySession(std::string program, std::vector<std::string> arguments, PtyOptions options)
    : columns_(options.columns),
      rows_(options.rows),
      answerCursorRequests_(options.answerCursorRequests) {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &PtySession::OnTerminalOutput, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(screen_, 1);

  // Everything the child needs is prepared before the fork: after it, only exec-safe calls.
  std::vector<std::string> argStrings;
  argStrings.push_back(program);
  for (std::string& a : arguments) argStrings.push_back(std::move(a));
  // The pointers refer into argStrings, which is complete by now; adding to it later could move
  // the text they point at.
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = BuildEnvironment(options.environment);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int stdoutFd = -1;
  if (!options.stdoutPath.empty()) {
    stdoutFd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stdoutFd < 0) {
      ADD_FAILURE() << "cannot create " << options.stdoutPath << ": " << std::strerror(errno);
    }
  }

  winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns_);
  size.ws_row = static_cast<unsigned short>(rows_);
  const char* dir = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  const pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid == 0) {
    // The child: forkpty made the pty its controlling terminal and standard handles.
    if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
    if (dir != nullptr && chdir(dir) != 0) {
      static const char kMessage[] = "pty session: cannot change directory\r\n";
      [[maybe_unused]] auto n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      _exit(127);
    }
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    static const char kMessage[] = "pty session: cannot start the program\r\n";
    [[maybe_unused]] auto n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(127);
  }
  if (stdoutFd >= 0) close(stdoutFd);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
    // With these values the reading and waiting methods need no special case: WaitForExit returns
    // 127 at once, and reads and writes do nothing.
    master_ = -1;
    exited_ = true;
    hungUp_ = true;
    exitCode_ = 127;
    return;
  }
  pid_ = pid;
  // Keeps programs started later from inheriting the master side, which would hold this pty open
  // after the session has closed it.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // ReadAvailable reads until EAGAIN; on a blocking descriptor its last read would hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  // Once exited_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !exited_) {
    kill(-pid_, SIGKILL);  // the child leads its own session and process group
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void PtySession::OnTerminalOutput(const char* bytes, std::size_t length, void* user) {
  auto* self = static_cast<PtySession*>(user);
  // libvterm calls this from inside vterm_input_write, so a reply is sent while ReadAvailable is
  // still feeding output. With answers switched off, replies are dropped.
  if (self->answerCursorRequests_) self->WriteToMaster(std::string_view(bytes, length));
}

void PtySession::WriteToMaster(std::string_view bytes) {
  if (master_ < 0) return;
  std::size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      // The child does not read fast enough: wait for room, taking in its output meanwhile
      // so that it cannot block on a full output queue.
      pollfd p = {master_, POLLOUT, 0};
      poll(&p, 1, 10);
      continue;
    }
    ADD_FAILURE() << "cannot write to the pty: " << std::strerror(errno);
    return;
  }
}

void PtySession::SendKeys(std::string_view keys) {
  WriteToMaster(keys);
}

PtySession::ReadResult PtySession::ReadAvailable(std::chrono::milliseconds timeout) {
  if (hungUp_ || master_ < 0) return ReadResult::kClosed;
  pollfd p = {master_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return ReadResult::kNothing;
  char buffer[4096];
  bool any = false;
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      transcript_.append(buffer, static_cast<std::size_t>(n));
      // Bytes held back last time go in front of the new ones, so the emulator is given whole
      // characters; the transcript has already taken the raw bytes.
      std::string bytes = cutCharacter_ + std::string(buffer, static_cast<std::size_t>(n));
      const std::size_t whole = bytes.size() - CutOffTail(bytes);
      cutCharacter_ = bytes.substr(whole);
      vterm_input_write(vterm_, bytes.data(), whole);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return any ? ReadResult::kData : ReadResult::kNothing;
    // EIO (or end of file): every slave descriptor is closed; nothing more can come.
    hungUp_ = true;
    // Returned even if this call read data first; that data is already in the transcript and, but
    // for a cut-off character, in the emulator.
    return ReadResult::kClosed;
  }
}

void PtySession::Drain() {
  // The kernel hands the child's last output to the master side asynchronously, so an empty
  // queue right after the exit proves nothing: read until the pty reports its close, or until
  // it stays quiet for a while (a grandchild may still hold it open).
  while (ReadAvailable(std::chrono::milliseconds(200)) == ReadResult::kData) {
  }
}

void PtySession::Pump() {
  ReadAvailable(std::chrono::milliseconds(0));
  Reap(false);
}

bool PtySession::Reap(bool block) {
  // The exit status can be collected just once, so later calls rely on the stored result.
  if (exited_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  exited_ = true;
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention: SIGKILL, number 9, gives 137. An ordinary exit with 137 looks the
    // same.
    exitCode_ = 128 + WTERMSIG(status);
  }
  return true;
}

bool PtySession::WaitUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  ReadAvailable(std::chrono::milliseconds(0));
  for (;;) {
    if (condition()) return true;
    if (Reap(false)) {
      Drain();
      return condition();
    }
    const auto now = Clock::now();
    if (now >= end) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    if (hungUp_) {
      // The pty closes as the child ends, but its other files (an output pipe, a file being
      // written) may close a moment later: the condition is looked at until the exit itself.
      pollfd none = {-1, 0, 0};
      poll(&none, 1, static_cast<int>(std::min(left, std::chrono::milliseconds(5)).count()) + 1);
      continue;
    }
    ReadAvailable(std::min(left, std::chrono::milliseconds(50)) + std::chrono::milliseconds(1));
  }
}

bool PtySession::WaitForText(std::string_view text, std::chrono::milliseconds deadline) {
  const std::string wanted(text);
  // Rows are joined by line breaks and lose trailing spaces, so text that runs over a row's end
  // matches only if the wanted string has the break too.
  return WaitUntil([&] { return ScreenText().find(wanted) != std::string::npos; }, deadline);
}

bool PtySession::ReadsSingleKeys() const {
  termios modes;
  return GetTermios(modes) && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

bool PtySession::WaitForKeyRead(std::chrono::milliseconds deadline) {
  // The modes change without output, so the wait polls them (WaitUntil wakes at least every
  // 50 ms); a child that has ended reads nothing.
  return WaitUntil([&] { return ReadsSingleKeys(); }, deadline) && !Exited();
}

int PtySession::WaitForExit(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!Reap(false)) {
    const auto now = Clock::now();
    if (now >= end) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    const auto slice = std::min(left, std::chrono::milliseconds(20)) + std::chrono::milliseconds(1);
    if (ReadAvailable(slice) == ReadResult::kClosed) {
      // The pty is closed on the child's side; only the exit itself is left to wait for.
      pollfd none = {-1, 0, 0};
      // poll skips a negative descriptor, so this is a plain sleep; without it the loop would
      // spin, as ReadAvailable returns at once on a closed pty.
      poll(&none, 1, static_cast<int>(slice.count()));
    }
  }
  Drain();
  return exitCode_;
}

std::string PtySession::ScreenRow(int row) const {
  std::string text;
  if (row < 1 || row > rows_) return text;
  for (int col = 0; col < columns_; ++col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
    if (cell.chars[0] == 0xFFFFFFFFu) continue;  // right half of a wide character
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      platform::AppendUtf8(text, static_cast<char32_t>(cell.chars[i]));
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string PtySession::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    if (row > 1) text += '\n';
    text += ScreenRow(row);
  }
  return text;
}

PtyCell PtySession::Cell(int x, int y) const {
  // This blank is returned as it stands for a position outside the screen; an empty cell keeps its
  // space but takes its own colours.
  PtyCell result{" ", U' ', -1, -1};
  if (x < 1 || x > columns_ || y < 1 || y > rows_) return result;
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
  if (cell.chars[0] != 0 && cell.chars[0] != 0xFFFFFFFFu) {
    result.character = static_cast<char32_t>(cell.chars[0]);
    result.text.clear();
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      platform::AppendUtf8(result.text, static_cast<char32_t>(cell.chars[i]));
    }
  }
  result.foreground = ColourIndex(cell.fg, true);
  result.background = ColourIndex(cell.bg, false);
  // libvterm keeps reverse video as an attribute beside the unswapped colours, so the swap gives
  // the colours as seen. Two defaults stay -1 and -1.
  if (cell.attrs.reverse) std::swap(result.foreground, result.background);
  return result;
}

int PtySession::CursorX() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  // Turned from libvterm's 0-based column into the 1-based count that Cell takes.
  return pos.col + 1;
}

int PtySession::CursorY() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

bool PtySession::GetTermios(termios& modes) const {
  return master_ >= 0 && tcgetattr(master_, &modes) == 0;
}

}  // namespace vyxtest

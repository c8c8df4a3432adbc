#include "platform/std_output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dos_types.h"
#include "platform/host_errors.h"
#include "platform/runtime.h"

namespace platform {

StdOutput::StdOutput(int fd) : fd_(fd), isTerminal_(isatty(fd) == 1) {
  RegisterExitHook(FlushAtExit, this);
}

StdOutput::~StdOutput() {
  UnregisterExitHook(FlushAtExit, this);
  if (console_ != nullptr) console_->SetStandardOutput(nullptr, nullptr);
  if (!Ending()) Flush();
}

void StdOutput::SetConsole(Console* console) {
  if (console_ != nullptr) console_->SetStandardOutput(nullptr, nullptr);
  console_ = console;
  consoleTerminal_ = console != nullptr && isTerminal_ && console->Keyboard().IsSameTerminal(fd_);
  if (console != nullptr) {
    console->SetStandardOutput([](void* self) { static_cast<StdOutput*>(self)->Flush(); }, this);
  }
}

void StdOutput::FlushAtExit(void* self) {
  auto* out = static_cast<StdOutput*>(self);
  if (!Ending()) {
    out->Flush();
    return;
  }
  // On the way out a failure can no longer be reported: write what can be written.
  std::size_t done = 0;
  while (done < out->used_) {
    const ssize_t n = write(out->fd_, out->buffer_ + done, out->used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out->used_ = 0;
}

void StdOutput::Emit(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it has its own result code.
    if (n <= 0) RunError(n < 0 ? ResultFromErrno(errno, true) : result::kShortWrite);
    done += static_cast<std::size_t>(n);
  }
}

void StdOutput::Write(std::string_view text) {
  if (isTerminal_) {
    // Handed over at the end of every write, so that cursor operations act on text that is
    // already on the screen.
    EmitForTerminal(text, false);
    return;
  }
  for (const char c : text) {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
  }
}

void StdOutput::WriteGlyphs(std::string_view text) {
  if (!isTerminal_) {
    Write(text);
    return;
  }
  EmitForTerminal(text, true);
}

void StdOutput::EmitForTerminal(std::string_view text, bool allDrawn) {
  std::string utf8;
  utf8.reserve(text.size() + 8);
  for (;;) {
    const std::size_t filled =
        consoleTerminal_ ? console_->RowFilledAt(text, allDrawn) : std::string_view::npos;
    const std::string_view part = text.substr(0, filled);
    if (allDrawn) {
      AppendCp437GlyphsForTerminal(utf8, part);
    } else {
      AppendCp437ForTerminal(utf8, part);
    }
    if (consoleTerminal_) console_->NoteOutput(part, allDrawn);
    if (filled == std::string_view::npos) break;
    // The PC's cursor went on to the next row at once; the terminal's does so now, so that
    // what comes next (a carriage return, a move left, a query) finds it there.
    utf8 += kNextRowNow;
    console_->NextRowSent();
    text.remove_prefix(filled);
  }
  Emit(utf8);
}

void StdOutput::Write(char c) {
  Write(std::string_view(&c, 1));
}

void StdOutput::WriteInt(std::int32_t value) {
  // The longest value, -2147483648, takes 11 characters. Digits come lowest first: -40 is stored
  // as 0, 4, - and then reversed.
  char digits[12];
  int n = 0;
  // Work in 64 bits so that the most negative value has a magnitude too.
  std::int64_t v = value;
  const bool negative = v < 0;
  if (negative) v = -v;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) digits[n++] = '-';
  char text[12];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  Write(std::string_view(text, static_cast<std::size_t>(n)));
}

void StdOutput::WriteLn() {
  Write("\r\n");
}

void StdOutput::Flush() {
  if (used_ == 0) return;
  const std::uint16_t n = used_;
  // Emptied before Emit, so that if a failed write leads to FlushAtExit, it finds nothing to send
  // again.
  used_ = 0;
  Emit(std::string_view(buffer_, n));
}

}  // namespace platform

#include "maker/overwrite_question.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "maker/unique_fd.h"

namespace vyxa {
namespace {

// One line from the terminal, without its line break; false at its end.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
}

}  // namespace

OverwriteQuestion::Answer OverwriteQuestion::Ask(const std::string& shownPath) {
  if (policy_ == Overwrite::kAlways) return Answer::kReplace;
  if (policy_ == Overwrite::kNever) return Answer::kKeep;
  if (!opened_) {
    // The terminal itself, not standard input, which may be a pipe or the archive's data.
    terminal_ = UniqueFd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    opened_ = true;
  }
  if (!terminal_.valid()) return Answer::kNoTerminal;
  const std::string question = "vyxa: replace " + shownPath + "? [y]es, [n]o, [A]ll, [N]one: ";
  std::string error;
  std::string line;
  for (;;) {
    if (!WriteAll(
            terminal_.get(),
            std::span(reinterpret_cast<const std::uint8_t*>(question.data()), question.size()),
            error) ||
        !ReadLine(terminal_.get(), line)) {
      policy_ = Overwrite::kNever;  // the terminal has gone: no more questions
      return Answer::kKeep;
    }
    if (line == "y" || line == "Y" || line == "yes") return Answer::kReplace;
    if (line == "n" || line == "no") return Answer::kKeep;
    if (line == "A" || line == "a" || line == "all") {
      policy_ = Overwrite::kAlways;
      return Answer::kReplace;
    }
    if (line == "N" || line == "none") {
      policy_ = Overwrite::kNever;
      return Answer::kKeep;
    }
  }
}

}  // namespace vyxa

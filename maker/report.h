// The messages of one run: problems (which make the exit code 1) and notes on standard error,
// lines of the result on standard output; each takes the progress line off the screen first.
//
// Problems and notes name one input or entry each. By default those that share a kind are held
// and given as one line with their count and the first few names, so that a tree of thousands
// of files does not bury what matters; verbose, every line goes out as it comes. Everything
// shown is made printable first: a host name can hold control bytes, and none of them may
// reach the terminal.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "maker/progress.h"

namespace vyxa {

// Text with every control character (C0, DEL, C1), every bidirectional control and every byte
// that is no UTF-8 shown as "?", so that it can only be read, never act on a terminal.
std::string Printable(std::string_view text);

// 4870 as "4,870".
std::string CountText(std::size_t n);

class Reporter {
 public:
  explicit Reporter(bool verbose = false) : verbose_(verbose) {}
  // The lines still held go out.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void SetProgress(Progress* progress) { progress_ = progress; }
  // "vyxa: WHAT: MESSAGE" on standard error. summary names the kind in the plural for the
  // line that sums up many ("files not stored: paths longer than 79 characters" gives "482
  // files not stored: ..."); without one, the message is the kind.
  void Problem(const std::string& what, const std::string& message,
               const std::string& summary = {});
  void Note(const std::string& what, const std::string& message, const std::string& summary = {});
  // A line of the result on standard output.
  void Line(const std::string& text);
  // The held lines, in the order their kinds first came: one kind with one name as its own
  // line, one with more as the count and the first names.
  void Flush();
  bool HadProblem() const { return problem_; }
  // "vyxa: MESSAGE" on standard error at once, about the run as a whole.
  void Notice(const std::string& message);
  // Result lines go to standard error too, when standard output carries the archive.
  void SetLinesToStandardError() { linesToStderr_ = true; }

 private:
  struct Kind {
    std::string message;  // of the first name, for a kind of one
    std::string summary;
    std::size_t count = 0;
    std::vector<std::string> names;  // the first few
  };

  void Report(const std::string& what, const std::string& message, const std::string& summary,
              bool problem);
  void HideProgress();

  bool verbose_;
  Progress* progress_ = nullptr;
  bool problem_ = false;
  bool linesToStderr_ = false;
  std::vector<Kind> held_;
  std::map<std::string, std::size_t> index_;  // kind key -> place in held_
};

}  // namespace vyxa

// The messages of one run: problems (which make the exit code 1) and notes on standard error,
// lines of the result on standard output; each takes the progress line off the screen first.
#pragma once

#include <string>

#include "maker/progress.h"

namespace vyxa {

class Reporter {
 public:
  void SetProgress(Progress* progress) { progress_ = progress; }
  // "vyxa: WHAT: MESSAGE" on standard error.
  void Problem(const std::string& what, const std::string& message);
  void Note(const std::string& what, const std::string& message);
  // A line of the result on standard output.
  void Line(const std::string& text);
  bool HadProblem() const { return problem_; }
  // "vyxa: MESSAGE" on standard error, about the run as a whole.
  void Notice(const std::string& message);
  // Result lines go to standard error too, when standard output carries the archive.
  void SetLinesToStandardError() { linesToStderr_ = true; }

 private:
  void HideProgress();

  Progress* progress_ = nullptr;
  bool problem_ = false;
  bool linesToStderr_ = false;
};

}  // namespace vyxa

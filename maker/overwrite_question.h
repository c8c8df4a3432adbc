// Whether -x may replace a file that is there: -o yes, -n no, by default the question on the
// terminal, answered with one key: y(es), n(o), A(ll) or N(one); with no terminal to ask, no.
#pragma once

#include <string>

#include "maker/options.h"
#include "maker/unique_fd.h"

namespace vyxa {

class OverwriteQuestion {
 public:
  enum class Answer { kReplace, kKeep, kNoTerminal };

  explicit OverwriteQuestion(Overwrite policy) : policy_(policy) {}

  Answer Ask(const std::string& shownPath);

 private:
  Overwrite policy_;
  bool opened_ = false;
  UniqueFd terminal_;
};

}  // namespace vyxa

#include "maker/report.h"

#include <cstdio>

namespace vyxa {

void Reporter::HideProgress() {
  if (progress_ != nullptr) progress_->Hide();
}

void Reporter::Problem(const std::string& what, const std::string& message) {
  Note(what, message);
  problem_ = true;
}

void Reporter::Note(const std::string& what, const std::string& message) {
  HideProgress();
  std::fflush(stdout);
  std::fprintf(stderr, "vyxa: %s: %s\n", what.c_str(), message.c_str());
}

void Reporter::Line(const std::string& text) {
  HideProgress();
  std::FILE* to = linesToStderr_ ? stderr : stdout;
  std::fprintf(to, "%s\n", text.c_str());
  std::fflush(to);
}

void Reporter::Notice(const std::string& message) {
  HideProgress();
  std::fflush(stdout);
  std::fprintf(stderr, "vyxa: %s\n", message.c_str());
}

}  // namespace vyxa

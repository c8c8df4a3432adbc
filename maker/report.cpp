/*
 * Makes text printable and writes it as lines to standard error or standard output. Problem and
 * Note both go through Report, which writes at once when verbose and otherwise gathers messages by
 * kind in held_, with index_ giving each kind's place there. Flush turns each held kind into one
 * line and empties both containers together, because the stored places mean nothing without held_.
 * Line and Notice skip the holding, so their text can come out ahead of earlier problems.
 */
#include "maker/report.h"

#include <cstdint>
#include <cstdio>

#include "platform/grouped_digits.h"
#include "platform/utf8_decoder.h"

namespace vyxa {
namespace {

// Names a summary line shows before "e.g." gives way to the count alone.
constexpr std::size_t kNamesShown = 3;

// Newline and tab count as control characters here, so a name cannot split a message over two
// lines.
bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

void WriteError(const std::string& line) {
  // Standard output is flushed first so that, on a shared terminal, earlier result lines appear
  // before this one.
  std::fflush(stdout);
  std::fprintf(stderr, "vyxa: %s\n", line.c_str());
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  platform::Utf8Decoder decoder;
  std::size_t start = 0;  // where the character under way began
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    platform::Utf8Step step = decoder.Feed(b);
    // The refused byte is fed again after the "?": E2 82 41 gives "?A", with start moved to the
    // 41.
    if (!step.taken) {
      // The character before was cut short; this byte begins afresh.
      out += '?';
      start = i;
      step = decoder.Feed(b);
    }
    switch (step.kind) {
      case platform::Utf8Step::Kind::kMore:
        // Skips the update of start, which must stay on the character's first byte until the whole
        // of it is appended.
        continue;
      case platform::Utf8Step::Kind::kCharacter:
        if (IsControl(step.codePoint)) {
          out += '?';
        } else {
          out.append(text.substr(start, i + 1 - start));
        }
        break;
      case platform::Utf8Step::Kind::kInvalid:
        out += '?';
        break;
    }
    start = i + 1;
  }
  // The text ended inside a character.
  if (decoder.Held() != 0) out += '?';
  return out;
}

std::string CountText(std::size_t n) {
  return platform::GroupedDigits(n);
}

Reporter::~Reporter() {
  // The progress line has gone with its own owner by now.
  progress_ = nullptr;
  Flush();
}

void Reporter::HideProgress() {
  if (progress_ != nullptr) progress_->Hide();
}

void Reporter::Problem(const std::string& what, const std::string& message,
                       const std::string& summary) {
  Report(what, message, summary, true);
}

void Reporter::Note(const std::string& what, const std::string& message,
                    const std::string& summary) {
  Report(what, message, summary, false);
}

void Reporter::Report(const std::string& what, const std::string& message,
                      const std::string& summary, bool problem) {
  // Set before the verbose branch and not cleared by Flush, so HadProblem answers alike in both
  // modes.
  if (problem) problem_ = true;
  const std::string shown = Printable(what);
  if (verbose_) {
    HideProgress();
    WriteError(shown + ": " + Printable(message));
    return;
  }
  // A problem and a note never share a kind, whatever their words.
  const std::string key = (problem ? "p" : "n") + (summary.empty() ? message : summary);
  // For a known key emplace changes nothing and at gives the old place; for a new one held_.size()
  // is the place the push below fills.
  const auto [at, added] = index_.emplace(key, held_.size());
  if (added) held_.push_back({message, summary, 0, {}});
  Kind& kind = held_[at->second];
  ++kind.count;
  if (kind.names.size() < kNamesShown) kind.names.push_back(shown);
}

void Reporter::Flush() {
  if (held_.empty()) return;
  HideProgress();
  for (const Kind& kind : held_) {
    if (kind.count == 1) {
      WriteError(kind.names[0] + ": " + Printable(kind.message));
      continue;
    }
    std::string names;
    for (const std::string& name : kind.names) names += (names.empty() ? "" : ", ") + name;
    std::string line = kind.summary.empty()
                           ? Printable(kind.message) + " (" + CountText(kind.count) + " names)"
                           : CountText(kind.count) + " " + Printable(kind.summary);
    // Two names without a summary give "MESSAGE (2 names): a, b"; five with one give "5 SUMMARY,
    // e.g. a, b, c (-v lists all)".
    if (kind.count <= kNamesShown) {
      line += ": " + names;
    } else {
      line += ", e.g. " + names + " (-v lists all)";
    }
    WriteError(line);
  }
  held_.clear();
  index_.clear();
}

void Reporter::Line(const std::string& text) {
  HideProgress();
  std::FILE* to = linesToStderr_ ? stderr : stdout;
  std::fprintf(to, "%s\n", Printable(text).c_str());
  std::fflush(to);
}

void Reporter::Notice(const std::string& message) {
  HideProgress();
  WriteError(Printable(message));
}

}  // namespace vyxa

// Command lines: the internal commands, ECHO and REM, batch files and programs by DOS name.
#include "command/shell.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace command {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// The prompt DOS showed before an echoed batch line: the current drive and directory.
std::string Prompt(platform::Dos& dos) {
  const char drive = dos.CurrentDrive();
  platform::ShortString directory;
  dos.CurrentDirectory(static_cast<std::uint8_t>(drive - 'A' + 1), directory);
  std::string prompt(1, drive);
  prompt += ":\\";
  prompt += directory.view();
  prompt += '>';
  return prompt;
}

bool Echo(Shell& shell, std::string_view rest) {
  platform::StdOutput& out = shell.dos.Out();
  // The text starts after the one delimiter that ends the command's name.
  if (!rest.empty()) rest.remove_prefix(1);
  const std::string word = UpperCase(TrimRight(TrimLeft(rest)));
  if (word.empty()) {
    out.WriteLn(shell.echo ? "ECHO is on" : "ECHO is off");
  } else if (word == "ON") {
    shell.echo = true;
  } else if (word == "OFF") {
    shell.echo = false;
  } else {
    out.WriteLn(rest);
  }
  return true;
}

// The file a program name stands for: with an extension only .EXE, .COM and .BAT run; without
// one these are tried in that order. A name with a drive or a directory is looked for there
// alone; a bare name in the current directory, then in each directory of PATH.
bool FindProgram(platform::Dos& dos, std::string_view name, std::string& found) {
  if (name.empty() || HasWildcards(name)) return false;
  const std::size_t lastStart = LastComponentStart(name);
  const std::string_view last = name.substr(lastStart);
  static constexpr std::array<std::string_view, 3> kExtensions = {".EXE", ".COM", ".BAT"};
  std::vector<std::string> candidates;
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = UpperCase(last.substr(dot));
    bool runs = false;
    for (const std::string_view e : kExtensions) runs |= extension == e;
    if (!runs) return false;
    candidates.emplace_back(name);
  } else {
    for (const std::string_view e : kExtensions) {
      std::string candidate(name);
      candidate += e;
      candidates.push_back(std::move(candidate));
    }
  }

  std::vector<std::string> directories = {""};
  if (lastStart == 0) {
    const platform::ShortString path = dos.Environment("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.view().find(';', start);
      if (end == std::string_view::npos) end = path.size();
      std::string directory(TrimRight(TrimLeft(path.view().substr(start, end - start))));
      if (!directory.empty()) {
        if (!platform::IsSeparator(directory.back()) && directory.back() != ':') directory += '\\';
        directories.push_back(std::move(directory));
      }
      start = end + 1;
    }
  }
  for (const std::string& directory : directories) {
    for (const std::string& candidate : candidates) {
      const std::string path = directory + candidate;
      std::uint8_t attribute = 0;
      // Longer names would be cut by DOS and could name some other file.
      if (path.size() <= 79 && dos.FindFirst(path, 0, attribute) == platform::result::kOk) {
        found = path;
        return true;
      }
    }
  }
  return false;
}

bool IsBatchName(std::string_view path) {
  return path.size() >= 4 && UpperCase(path.substr(path.size() - 4)) == ".BAT";
}

// The lines of a batch file: CR LF or LF ends a line, Ctrl-Z ends the file.
bool ReadBatch(platform::Dos& dos, const std::string& path, std::vector<std::string>& lines) {
  platform::DosFile file;
  dos.OpenRead(file, path);
  if (dos.TakeResult() != 0) return false;
  std::string text;
  char buffer[4096];
  while (true) {
    const std::uint16_t n = dos.ReadBlock(file, buffer, sizeof buffer);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  dos.Close(file);
  const bool readFailed = dos.TakeResult() != 0;
  text = text.substr(0, text.find('\x1A'));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return !readFailed;
}

bool RunBatch(Shell& shell, std::string path) {
  bool ok = true;
  shell.inBatch = true;
  while (true) {
    std::vector<std::string> lines;
    if (!ReadBatch(shell.dos, path, lines)) {
      shell.dos.Out().WriteLn("Batch file missing");
      ok = false;
      break;
    }
    shell.chainTo.clear();
    for (const std::string& raw : lines) {
      const std::string_view line = TrimLeft(raw);
      if (line.empty() || line.front() == ':') continue;  // labels are no commands
      if (shell.echo && line.front() != '@') {
        shell.dos.Out().WriteLn();
        shell.dos.Out().Write(Prompt(shell.dos));
        shell.dos.Out().WriteLn(line);
      }
      ok = ExecuteLine(shell, line);
      if (!shell.chainTo.empty()) break;
    }
    if (shell.chainTo.empty()) break;
    // A batch file that names another one hands over to it and does not come back.
    path = std::move(shell.chainTo);
    shell.chainTo.clear();
  }
  shell.inBatch = false;
  return ok;
}

}  // namespace

std::size_t LastComponentStart(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !platform::IsSeparator(path[start - 1])) --start;
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  return start;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = platform::UpCase(c);
  return upper;
}

bool ExecuteLine(Shell& shell, std::string_view line) {
  line = TrimLeft(line);
  while (!line.empty() && line.front() == '@') line = TrimLeft(line.substr(1));
  line = TrimRight(line);
  if (line.empty()) return true;

  std::size_t nameEnd = 0;
  while (nameEnd < line.size() && !IsBlank(line[nameEnd])) ++nameEnd;
  const std::string_view name = line.substr(0, nameEnd);
  const std::string_view rest = line.substr(nameEnd);
  const std::string upper = UpperCase(name);

  // "ECHO." prints an empty line, or the text after the period.
  if (upper.starts_with("ECHO.")) {
    shell.dos.Out().WriteLn(line.substr(5));
    return true;
  }
  if (upper == "ECHO") return Echo(shell, rest);
  if (upper == "REM") return true;
  if (upper == "COPY") return Copy(shell, SplitWords(rest));
  if (upper == "DEL" || upper == "ERASE") return Delete(shell, SplitWords(rest));
  if (upper == "DELTREE") return DeleteTree(shell, SplitWords(rest));

  std::string program;
  if (!FindProgram(shell.dos, name, program)) {
    shell.dos.Out().WriteLn("Bad command or file name");
    return false;
  }
  if (IsBatchName(program)) {
    if (shell.inBatch) {
      shell.chainTo = program;
      return true;
    }
    return RunBatch(shell, program);
  }
  // The tail is the rest of the line, its leading blank included, as DOS hands it over.
  if (shell.dos.RunProgram(program, rest) != platform::result::kOk) {
    shell.dos.Out().WriteLn("Cannot execute " + program);
    return false;
  }
  return true;
}

}  // namespace command

// COPY, DEL (ERASE) and DELTREE through the DOS services.
#include <array>
#include <cstdint>
#include <string>

#include "command/shell.h"
#include "platform/dos.h"

namespace command {
namespace {

namespace attr = platform::attr;
namespace result = platform::result;
using platform::Dos;
using platform::DosFile;

// Longer DOS paths are cut by DOS, and a cut path may name some other file.
constexpr std::size_t kPathLimit = 79;

// The names among the words; switches start with '/'.
std::vector<std::string> Names(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (const std::string& arg : args) {
    // Taking the first character needs a word that is not empty; SplitWords adds a word only when
    // it holds at least one character.
    if (arg.front() != '/') names.push_back(arg);
  }
  return names;
}

bool CheckNameCount(platform::StdOutput& out, const std::vector<std::string>& names,
                    std::size_t most) {
  if (names.empty()) {
    out.WriteLn("Required parameter missing");
    return false;
  }
  if (names.size() > most) {
    // The index is the first name over the limit: with a limit of 2 and the names A B C, names[2]
    // is C.
    out.WriteLn("Too many parameters - " + names[most]);
    return false;
  }
  return true;
}

bool NamesDirectory(std::string_view path) {
  return path.empty() || platform::IsSeparator(path.back()) || path.back() == ':';
}

void ReportCopied(platform::StdOutput& out, std::int32_t count) {
  out.Write("        ");
  out.WriteInt(count);
  out.WriteLn(" file(s) copied");
}

// Without /Y every match is asked for; the answer is a line on standard input.
bool Confirm(Dos& dos, const std::string& path, bool directory) {
  platform::StdOutput& out = dos.Out();
  if (directory) {
    out.Write("Delete directory \"" + path + "\" and all its subdirectories? [yn] ");
  } else {
    out.Write("Delete file \"" + path + "\"? [yn] ");
  }
  // The question has no line end, so it is flushed to be visible before the read waits for an
  // answer.
  out.Flush();
  DosFile input{0};
  std::string answer;
  char c = 0;
  while (dos.ReadBlock(input, &c, 1) == 1 && c != '\n') answer += c;
  dos.TakeResult();
  // A terminal has echoed the answer and its line end already.
  if (!out.IsTerminal()) out.WriteLn();
  const std::string word = UpperCase(answer);
  // Only the first character counts: "yes" agrees, while an empty line, the end of input or a
  // leading blank declines.
  return !word.empty() && word.front() == 'Y';
}

}  // namespace

bool Copy(Shell& shell, const std::vector<std::string>& args) {
  Dos& dos = shell.dos;
  platform::StdOutput& out = dos.Out();
  const std::vector<std::string> names = Names(args);  // /A, /B, /V, /Y change nothing here
  if (!CheckNameCount(out, names, 2)) return false;
  const std::string& source = names[0];
  std::string target = names.size() == 2 ? names[1] : std::string();
  // Into a directory (or the current one) under the source's own name.
  if (NamesDirectory(target) || (dos.FileAttributes(target) & attr::kDirectory)) {
    if (!NamesDirectory(target)) target += '\\';
    target += source.substr(LastComponentStart(source));
  }

  DosFile in;
  dos.OpenRead(in, source);
  if (dos.TakeResult() != result::kOk) {
    out.WriteLn("File not found - " + source);
    ReportCopied(out, 0);
    return false;
  }
  // The same file under any name (a link to it, another name of it, the same name spelt
  // otherwise): creating the target would empty the source.
  if (dos.SameFile(in, target)) {
    dos.Close(in);
    dos.TakeResult();
    out.WriteLn("File cannot be copied onto itself");
    ReportCopied(out, 0);
    return false;
  }
  DosFile copy;
  dos.Create(copy, target);
  if (const platform::ResultCode code = dos.TakeResult(); code != result::kOk) {
    dos.Close(in);
    dos.TakeResult();
    out.WriteLn((code == result::kAccessDenied ? "Access denied - " : "File creation error - ") +
                target);
    ReportCopied(out, 0);
    return false;
  }

  std::array<char, 16384> buffer;
  bool readFailed = false;
  bool writeFailed = false;
  while (true) {
    const std::uint16_t n =
        dos.ReadBlock(in, buffer.data(), static_cast<std::uint16_t>(buffer.size()));
    if (dos.TakeResult() != result::kOk) {
      readFailed = true;
      break;
    }
    if (n > 0 && dos.WriteBlock(copy, buffer.data(), n) != n) {
      dos.TakeResult();
      writeFailed = true;
      break;
    }
    if (n < buffer.size()) break;
  }
  if (!readFailed && !writeFailed) dos.CopyFileMode(in, copy);
  dos.Close(copy);
  dos.Close(in);
  const bool closeFailed = dos.TakeResult() != result::kOk;
  if (readFailed || writeFailed || closeFailed) {
    // No half copy stays behind, not even one that took a read-only mode.
    dos.SetFileAttributes(target, 0);
    dos.DeleteFile(target);
    out.WriteLn(writeFailed ? std::string("Insufficient disk space")
                            : (readFailed ? "Read error - " + source : "Write error - " + target));
    ReportCopied(out, 0);
    return false;
  }
  ReportCopied(out, 1);
  return true;
}

bool Delete(Shell& shell, const std::vector<std::string>& args) {
  Dos& dos = shell.dos;
  platform::StdOutput& out = dos.Out();
  const std::vector<std::string> names = Names(args);
  if (!CheckNameCount(out, names, 1)) return false;
  const std::string& name = names[0];
  // A search returns bare names, so the directory part is put back: for C:\TMP\*.BAK the prefix is
  // "C:\TMP\".
  const std::string prefix = name.substr(0, LastComponentStart(name));
  bool any = false;
  bool ok = true;
  Dos::SearchRecord found;
  for (platform::ResultCode code = dos.FindFirst(name, 0, found); code == result::kOk;
       code = dos.FindNext(found)) {
    // Set before the length check, so a match that is passed over still counts as found and does
    // not lead to "File not found".
    any = true;
    const std::string path = prefix + std::string(found.name.view());
    if (path.size() > kPathLimit) {
      ok = false;
      continue;
    }
    const platform::ResultCode code2 = dos.DeleteFile(path);
    if (code2 == result::kAccessDenied) {
      out.WriteLn("Access denied - " + path);
    } else if (code2 != result::kOk) {
      out.WriteLn("Unable to delete - " + path);
    }
    ok &= code2 == result::kOk;
  }
  if (!any) {
    out.WriteLn("File not found");
    return false;
  }
  return ok;
}

bool DeleteTree(Shell& shell, const std::vector<std::string>& args) {
  Dos& dos = shell.dos;
  platform::StdOutput& out = dos.Out();
  bool ask = true;
  for (const std::string& arg : args) {
    if (arg.front() != '/') continue;
    if (UpperCase(arg) != "/Y") {
      out.WriteLn("Invalid switch - " + arg);
      return false;
    }
    ask = false;
  }
  const std::vector<std::string> names = Names(args);
  if (!CheckNameCount(out, names, names.size())) return false;
  bool ok = true;
  for (const std::string& name : names) {
    const std::string prefix = name.substr(0, LastComponentStart(name));
    Dos::SearchRecord found;
    for (platform::ResultCode code = dos.FindFirst(name, attr::kAny, found); code == result::kOk;
         code = dos.FindNext(found)) {
      const std::string path = prefix + std::string(found.name.view());
      const bool directory = !found.link && (found.attribute & attr::kDirectory);
      if (path.size() > kPathLimit || (ask && !Confirm(dos, path, directory))) continue;
      out.WriteLn("Deleting " + path + "...");
      // By descriptors all the way down: a link goes itself and is never followed, and nothing
      // swapped in while the tree goes can lead the removal outside it. What is mounted inside
      // the tree comes from elsewhere: it stays, and the user is told where.
      std::vector<std::string> mounts;
      ok &= dos.RemoveTree(path, &mounts) == result::kOk;
      for (const std::string& mount : mounts) out.WriteLn("Mount point not removed - " + mount);
    }
  }
  return ok;
}

}  // namespace command

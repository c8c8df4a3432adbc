// Running a program and waiting for it, on the program's own handles or, once a program that
// owns the console has attached it, on a pseudo-terminal fed to that console.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/child_program.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_state.h"

namespace platform {

ResultCode Dos::RunProgram(std::string_view program, std::string_view tail) {
  State& s = *state_;
  // Only a file can be run: an empty name folds to the current directory.
  auto runnable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  std::string host;
  if (program.empty()) return result::kFileNotFound;
  if (!s.Resolve(s.Fold(program, 79), host) || !runnable(host)) {
    const std::string asHost(program.substr(0, 79));
    if (asHost[0] != '/' || !runnable(asHost)) return result::kFileNotFound;
    host = asHost;
  }

  tail = tail.substr(0, 126);
  std::vector<std::string> args{host};
  std::string arg;
  for (const char c : tail) {
    if (static_cast<unsigned char>(c) > 0x20) {
      arg += c;
    } else if (!arg.empty()) {
      args.push_back(arg);
      arg.clear();
    }
  }
  if (!arg.empty()) args.push_back(arg);
  std::vector<std::string> utf8(args.size());
  std::vector<char*> argv;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      utf8[i] = args[i];
    } else {
      AppendCp437AsUtf8(utf8[i], args[i]);
    }
    argv.push_back(utf8[i].data());
  }
  argv.push_back(nullptr);

  out_.Flush();  // the child's output comes after ours
  // Stopped and continued since the last child, the program shows its screen again before the
  // next one starts, whether or not that one writes.
  if (s.console != nullptr) s.console->RepaintAfterContinue();
  bool started;
  if (s.console != nullptr && out_.IsTerminal()) {
    started = RunOnPseudoTerminal(host, argv.data(), *s.console, s.vectors[kFastConsoleOutput]);
  } else {
    started = RunInherited(host, argv.data(), s.console ? &s.console->Keyboard() : nullptr);
    if (s.console != nullptr) s.console->Screen().Resync();
  }
  return started ? result::kOk : result::kNotEnoughMemory;
}

void Dos::AttachConsole(Console& console) {
  State& s = *state_;
  s.console = &console;
  if (s.vectors[kFastConsoleOutput].handler == nullptr) {
    s.vectors[kFastConsoleOutput] = InterruptVector{&TeletypeOutput, &console};
  }
}

}  // namespace platform

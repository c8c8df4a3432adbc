// The extractor set up in this process as the fuzzer sets it up: a fresh temporary drive C:, no
// terminal (every answer is Enter), the output in C:\OUT, ready to walk an archive from memory.
#pragma once

#include <filesystem>

#include "extractor/driver/extractor.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/screen_device.h"
#include "platform/terminal.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace vyxtest {

struct MemoryExtractor {
  explicit MemoryExtractor(const char* fileSpec = "*.*") {
    x.commandLine.archiveName = "MEM.VYX";  // for the messages only
    x.commandLine.outputPath = "C:\\OUT\\";
    x.commandLine.fileSpecs[0] = fileSpec;
    x.commandLine.specCount = 1;
  }
  std::filesystem::path Out() const { return drive.path() / "OUT"; }

  TempDir drive;
  bool made = std::filesystem::create_directory(drive.path() / "OUT");  // before the DOS layer
  platform::Dos dos{DriveSettings(drive.path()), 0, nullptr};
  platform::Terminal terminal{platform::NoTerminal{}};
  platform::CellScreen screen{terminal};
  platform::Console console{screen, terminal};
  vyxo::Extractor x{dos, console};
};

}  // namespace vyxtest

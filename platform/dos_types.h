// The DOS layer's plain types: result codes, attributes, settings, open files and interrupt
// vectors. Below the services (dos.h) and the layer's own state (dos_state.h), which both use
// them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

using ResultCode = std::uint16_t;

// Result codes the callers know by number.
namespace result {
inline constexpr ResultCode kOk = 0;
inline constexpr ResultCode kFileNotFound = 2;
inline constexpr ResultCode kPathNotFound = 3;
inline constexpr ResultCode kTooManyOpenFiles = 4;
inline constexpr ResultCode kAccessDenied = 5;
inline constexpr ResultCode kNotEnoughMemory = 8;
inline constexpr ResultCode kInvalidBlock = 9;
inline constexpr ResultCode kNoMoreFiles = 18;
inline constexpr ResultCode kShortRead = 100;
inline constexpr ResultCode kShortWrite = 101;
inline constexpr ResultCode kFileNotOpen = 103;
inline constexpr ResultCode kWriteProtected = 150;
inline constexpr ResultCode kGeneralFailure = 162;
// The file exists: what the DOS create-new service (function 5Bh) leaves.
inline constexpr ResultCode kFileExists = 80;
// The layer's own: a name below a directory that would leave it (see FindBelow).
inline constexpr ResultCode kNotBelow = 240;
// The layer's own: the name is a file the caller holds open and keeps (see FindBelow).
inline constexpr ResultCode kKeptFile = 241;
}  // namespace result

// Attribute bits of find-first and of file attributes.
namespace attr {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
inline constexpr std::uint8_t kAny = 0x3F;
}  // namespace attr

// Where the DOS layer's drives and memory come from. FromEnvironment() reads DOS_DRIVE_A to
// DOS_DRIVE_Z and DOS_MEMORY_KB; tests build one by hand.
struct DosSettings {
  std::array<std::string, 26> driveRoots;  // host directory per drive; empty: no such drive
  std::uint32_t memoryKb = 600;
  // No DOS_DRIVE_ setting named a drive, so C: is the host's root only by default: a program
  // that acts on fixed paths of C: must not take that for a drive it was given.
  bool driveCByDefault = false;
  // The command interpreter COMSPEC names when the host environment has no COMSPEC at all (a
  // host path); empty: none.
  std::string defaultComspec;
  // Look for that interpreter (beside the program, else the build's) when COMSPEC is first
  // asked for: most programs never ask, and the look costs system calls at every start.
  bool findDefaultComspec = false;

  static DosSettings FromEnvironment();
};

// An open DOS file.
struct DosFile {
  int fd = -1;
  bool IsOpen() const { return fd >= 0; }
};

// A text file of the installer (AUTOEXEC.BAT and the one-shot batch file).
struct TextFile {
  DosFile file;
};

// An interrupt vector: the handler and the data it reaches, the host's form of a far pointer.
// Fast console output (interrupt 29h) is entered with the character in al.
using InterruptHandler = void (*)(void* context, std::uint8_t al);
struct InterruptVector {
  InterruptHandler handler = nullptr;
  void* context = nullptr;
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};
inline constexpr std::uint8_t kFastConsoleOutput = 0x29;

}  // namespace platform

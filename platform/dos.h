// The DOS services both programs rely on, provided on a POSIX host.
//
// Paths are DOS paths in code page 437: "X:" names a drive, "\" and "/" separate components,
// "." and ".." are folded by text. Drives map to host directories (DOS_DRIVE_<letter>); names
// resolve case-insensitively against what exists. File operations leave a result code that
// stays until it is read with TakeResult(), which clears it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime.h"
#include "platform/short_string.h"
#include "platform/std_output.h"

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

class Console;

class Dos {
 public:
  // argv[1..] become the command tail, as DOS would have passed it.
  Dos(DosSettings settings, int argc, const char* const* argv);
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;
  ~Dos();

  // --- Parameters: runs of characters above 20h in the command tail.
  int ParamCount() const;
  ShortString ParamStr(int n) const;  // 1-based; empty beyond the count

  // --- Standard output (handle 1).
  StdOutput& Out() { return out_; }

  // --- The sticky result code of file operations: returns it and clears it.
  ResultCode TakeResult();

  // --- Directory services.
  // Searches like DOS find-first: wildcards in the last component; files always match,
  // directories only when the mask has 10h. Returns 0 and the first match's attribute, or
  // an error code (2, 3, 18). Does not touch the sticky result code.
  ResultCode FindFirst(std::string_view path, std::uint8_t mask, std::uint8_t& attribute);
  // False when no mapped drive holds the host working directory: the root of C: (or of the
  // first drive there is) is then current. WarnIfUnmapped says so on standard error.
  bool WorkingDirectoryMapped() const;
  void WarnIfUnmapped() const;
  char CurrentDrive() const;  // 'A'..'Z'
  // drive: 1 = A. The directory without leading or trailing backslash; false: no such drive.
  bool CurrentDirectory(std::uint8_t drive, ShortString& directory) const;
  std::uint16_t FileAttributes(std::string_view path);  // 0 on failure
  ResultCode MakeDirectory(std::string_view path);
  ResultCode ChangeDirectory(std::string_view path);  // "X:..." makes X current first
  ResultCode DeleteFile(std::string_view path);

  // --- Searches that walk every match, directory removal, attributes, host modes.
  // FindFirst fills the record with the first match, FindNext with each next one; both return
  // 0, or 18 once no match is left (FindFirst: 2 for a plain name that names nothing of the
  // mask, 3 for a missing directory). Wildcards and the mask work as in the FindFirst above.
  // The matches are the directory's names when the search began, in byte order of the host
  // names, each looked at again when it is reached; names DOS cannot spell (without a code
  // page 437 form, or holding a backslash) are left out. A host symbolic link shows the
  // attribute of its target (20h when that is missing) and is marked as a link.
  struct SearchRecord {
    ShortString name;  // code page 437, without its directory
    std::uint8_t attribute = 0;
    bool link = false;
    // The search itself: the host directory, the names still to look at (each ended by '/',
    // which no host name holds) and where the next one starts.
    std::string directory;
    std::string pending;
    std::size_t next = 0;
    std::uint8_t mask = 0;
  };
  ResultCode FindFirst(std::string_view path, std::uint8_t mask, SearchRecord& record);
  ResultCode FindNext(SearchRecord& record);
  // Removes an empty directory; never a link or a file (3). 5 when it is not empty, 16 when
  // it is the current directory of a drive.
  ResultCode RemoveDirectory(std::string_view path);
  // Sets or clears the read-only attribute of a file (its owner's write bit; the other bits
  // have no host form). Directories keep theirs.
  ResultCode SetFileAttributes(std::string_view path, std::uint8_t attribute);
  // Gives the target file the host permission bits of the source, so that a copied program
  // still runs. Leaves its result code.
  void CopyFileMode(DosFile& source, DosFile& target);

  // --- Environment: name upper-cased and cut to 31 characters; missing gives "". As on DOS,
  // a variable set to nothing is no variable.
  ShortString Environment(std::string_view name) const;

  // --- Run a program and wait. The tail is cut to 126 characters and split at blanks.
  // A program path that names nothing as a DOS path but is an absolute host path of an
  // executable is run from there (COMSPEC on a host may name any host path).
  ResultCode RunProgram(std::string_view program, std::string_view tail);

  // A program that owns the console hands it over here: interrupt 29h becomes the whole-screen
  // teletype output of that console, and while standard output is a terminal, every child
  // runs on a pseudo-terminal whose output is fed to that vector and that console.
  void AttachConsole(Console& console);

  // --- Interrupt vectors.
  InterruptVector GetInterruptVector(std::uint8_t number) const;
  void SetInterruptVector(std::uint8_t number, InterruptVector vector);
  // Swaps the vectors saved at start-up with the live ones.
  void SwapVectors();

  // --- Memory blocks in 16-byte paragraphs from the DOS_MEMORY_KB pool.
  // 0 and the block on success; 8 and null when the pool cannot give that much.
  ResultCode AllocateMemory(std::uint16_t paragraphs, void*& block);
  ResultCode ReleaseMemory(void* block);  // 9 for a block that is not held

  // --- Files. Each leaves its result code (see TakeResult).
  void OpenRead(DosFile& file, std::string_view path);  // open mode 40h: read, deny none
  void Create(DosFile& file, std::string_view path);    // truncating, normal attributes

  // --- Files below a directory, through names that come from elsewhere (an archive's stored
  // names). The directory is a DOS path, followed as every path is (empty: the current
  // directory); the name is a path relative to it, folded by text, whose components are then
  // walked one at a time from the directory itself, with no host symbolic link followed. So
  // both services see exactly the same file, and nothing outside the directory is reached:
  //   - a link on the way (any component but the last), or a name whose ".." climbs above the
  //     directory, leaves kNotBelow;
  //   - a link where the file itself would go is an existing file, never followed.
  // The DOS path limit applies to directory and name together, as to one path.
  //
  // FindBelow: the existence test. 0 and the attribute when something of the name exists
  // (a file, a directory, a link: the attribute of its target, 20h when it has none; a name
  // that folds to the directory itself finds it); 2 when nothing does; 18 for an empty name,
  // which names no entry; 3 when a directory on the way is missing; kNotBelow. Leaves no
  // result code.
  ResultCode FindBelow(std::string_view directory, std::string_view name, std::uint8_t& attribute);
  // CreateBelow: kNew creates only a file that does not exist, as DOS create-new does: 80
  // when something of the name is there (a link included), and that is left untouched.
  // kReplace replaces whatever file is there: a link, or a file with other names (hard
  // links), is removed first and a new file made, so that no other name sees the new bytes;
  // a plain file is cut to length 0. A directory (the directory itself, for a name that is
  // empty or folds to it), a read-only file and anything but a file leave 5. Both leave 3 for
  // a missing directory on the way and kNotBelow as above.
  enum class CreateMode { kNew, kReplace };
  void CreateBelow(DosFile& file, std::string_view directory, std::string_view name,
                   CreateMode mode);

  // --- Open files, however they were opened.
  std::uint16_t ReadBlock(DosFile& file, void* buffer, std::uint16_t count);  // bytes read
  // Bytes written; fewer than count leaves 101 (a short write).
  std::uint16_t WriteBlock(DosFile& file, const void* buffer, std::uint16_t count);
  void Seek(DosFile& file, std::int32_t position);  // from the start; beyond the end allowed
  std::int32_t Position(DosFile& file);
  void Close(DosFile& file);  // handles 0 to 4 are never closed
  // Packed DOS stamp: time in the low word, date in the high word, local time.
  void SetFileTime(DosFile& file, std::uint32_t packedStamp);

  // --- Text files.
  void CreateText(TextFile& text, std::string_view path);
  // Opens for appending; cuts the file at the first Ctrl-Z among its last 128 bytes.
  void AppendText(TextFile& text, std::string_view path);
  void WriteTextLine(TextFile& text, std::string_view line);  // line, then CR LF
  void CloseText(TextFile& text);

  // --- Paths (exposed for tests and for the command interpreter).
  // The host path a DOS path names; false when the drive does not exist. limit is 79 for
  // files and 127 for directory operations.
  bool HostPath(std::string_view dosPath, std::size_t limit, std::string& hostPath) const;

  // The layer's own state (platform/dos_state.h).
  struct State;

 private:
  std::unique_ptr<State> state_;  // freed in dos.cpp, where State is complete
  StdOutput out_;
};

}  // namespace platform

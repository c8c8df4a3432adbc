// The DOS services both programs rely on, provided on a POSIX host.
//
// Paths are DOS paths in code page 437: "X:" names a drive, "\" and "/" separate components,
// "." and ".." are folded by text. Drives map to host directories (DOS_DRIVE_<letter>); names
// resolve case-insensitively against what exists. File operations leave a result code that
// stays until it is read with TakeResult(), which clears it.
//
// Reads may follow host symbolic links. Every change (a create, a truncate, an append, a
// delete, a directory made or removed, an attribute set) reaches its file by one way
// (platform/host_files.h): the path below its drive's root walked from directory descriptors
// with no link followed. A link on the way is refused (5); a link that is the last component
// is the file itself, so a delete or a replace acts on the link, never on its target.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"
#include "platform/runtime.h"
#include "platform/short_string.h"
#include "platform/std_output.h"

namespace platform {

// "\" and "/" both separate the components of a DOS path.
inline bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

class Console;
struct DosState;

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
  // first drive there is) is then current. EndIfUnmapped then says so on standard output and
  // ends the program with exit code 2, since a relative name would reach some other directory.
  bool WorkingDirectoryMapped() const;
  void EndIfUnmapped();
  char CurrentDrive() const;  // 'A'..'Z'
  // drive: 1 = A. The directory without leading or trailing backslash; false: no such drive.
  bool CurrentDirectory(std::uint8_t drive, ShortString& directory) const;
  std::uint16_t FileAttributes(std::string_view path);  // 0 on failure
  ResultCode MakeDirectory(std::string_view path);      // 5 when anything has the name
  ResultCode ChangeDirectory(std::string_view path);    // "X:..." makes X current first
  // A file, or a link itself; 5 for a directory or a read-only file.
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
  // Removes a file (read-only too), a link itself, or a directory with everything below it,
  // walked by descriptors: a directory swapped for a link meanwhile goes as a link and is never
  // entered, and every host entry goes by its host name, whether DOS can spell it or not. The
  // current directory of a drive is emptied but stays (16). 2 when nothing has the name. A
  // mount point, the path itself included, is neither entered nor removed (5): the DOS path of
  // each (the path as given, then the names below it) is added to left when given.
  ResultCode RemoveTree(std::string_view path, std::vector<std::string>* left = nullptr);
  // Sets or clears the read-only attribute of a file (its owner's write bit; the other bits
  // have no host form). Directories keep theirs; a link has none of its own (5).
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
  // Truncating, normal attributes. A link of the name, or a file with other names (hard links),
  // is replaced by a new file, so that no other name sees the new bytes.
  void Create(DosFile& file, std::string_view path);
  // Whether the path names the open file, through any link: device and inode agree.
  bool SameFile(const DosFile& file, std::string_view path) const;

  // --- Files below a directory, through names that come from elsewhere (an archive's stored
  // names). The directory is a DOS path (empty: the current directory), reached as every
  // change is: from its drive's root (which may be a link) with no link followed, so that a
  // link on the way to it, or the directory itself a link, leaves 5; on a drive whose root is
  // the host's root, where no link leads outside, its path is followed as for a read. The name
  // is a path relative to it, folded by text, whose components are then walked one at a time
  // from the directory itself, with no host symbolic link followed. So both services see
  // exactly the same file, and nothing outside the directory is reached:
  //   - a link on the way below the directory (any component of the name but the last), or a
  //     name whose ".." climbs above the directory, leaves kNotBelow;
  //   - a link where the file itself would go is an existing file, never followed.
  // The DOS path limit applies to directory and name together, as to one path.
  //
  // FindBelow: the existence test. 0 and the attribute when something of the name exists
  // (a file, a directory, a link: the attribute of its target, 20h when it has none; a name
  // that folds to the directory itself finds it); 2 when nothing does; 18 for an empty name,
  // which names no entry; 3 when a directory on the way is missing; 5 for a link on the way
  // to the directory; kNotBelow. Leaves no result code. With keep, a name that is that open
  // file itself (same device and inode; a link is its own file) leaves kKeptFile.
  ResultCode FindBelow(std::string_view directory, std::string_view name, std::uint8_t& attribute,
                       const DosFile* keep = nullptr);
  // CreateBelow: kNew creates only a file that does not exist, as DOS create-new does: 80
  // when something of the name is there (a link included), and that is left untouched.
  // kReplace replaces whatever file is there: a link, or a file with other names (hard
  // links), is removed first and a new file made, so that no other name sees the new bytes;
  // a plain file is cut to length 0. A directory (the directory itself, for a name that is
  // empty or folds to it), a read-only file and anything but a file leave 5. Both leave 3 for
  // a missing directory on the way, and 5 and kNotBelow for links as above. kReplace never
  // cuts or removes the open file keep (any name of it): that leaves kKeptFile.
  enum class CreateMode { kNew, kReplace };
  void CreateBelow(DosFile& file, std::string_view directory, std::string_view name,
                   CreateMode mode, const DosFile* keep = nullptr);

  // --- Open files, however they were opened.
  std::uint16_t ReadBlock(DosFile& file, void* buffer, std::uint16_t count);  // bytes read
  // Bytes written; fewer than count leaves 101 (a short write).
  std::uint16_t WriteBlock(DosFile& file, const void* buffer, std::uint16_t count);
  // Positions are 64-bit, as the host's are: a file may be longer than 2 GiB (an archive
  // holds entries of up to 2 GiB each, any number of them).
  void Seek(DosFile& file, std::int64_t position);  // from the start; beyond the end allowed
  std::int64_t Position(DosFile& file);
  void Close(DosFile& file);  // handles 0 to 4 are never closed
  // Packed DOS stamp: time in the low word, date in the high word, local time.
  void SetFileTime(DosFile& file, std::uint32_t packedStamp);

  // --- Text files.
  void CreateText(TextFile& text, std::string_view path);
  // Opens for appending; cuts the file at the first Ctrl-Z among its last 128 bytes. Only a
  // plain file with one name: a link (whose target alone holds its text), a file with other
  // names, a pipe or a device leaves 5 and is not opened; a missing file 2.
  void AppendText(TextFile& text, std::string_view path);
  void WriteTextLine(TextFile& text, std::string_view line);  // line, then CR LF
  void CloseText(TextFile& text);

  // --- Paths (exposed for tests and for the command interpreter).
  // The host path a DOS path names; false when the drive does not exist. limit is 79 for
  // files and 127 for directory operations.
  bool HostPath(std::string_view dosPath, std::size_t limit, std::string& hostPath) const;

  // The layer's own state (platform/dos_state.h).
  using State = DosState;

 private:
  std::unique_ptr<State> state_;  // freed in dos.cpp, where State is complete
  StdOutput out_;
};

}  // namespace platform

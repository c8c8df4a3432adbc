// What lies below a directory, as a value that can be compared before and after a run and
// written down as a manifest: every file, directory and symbolic link with its contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vyxtest {

struct TreeEntry {
  char kind = '?';          // 'f' file, 'd' directory, 'l' symbolic link, '?' anything else
  std::uintmax_t size = 0;  // files: the length
  std::uint32_t crc = 0;    // files: the archive CRC of the contents
  std::string head;         // files: the first bytes; links: the target
  bool operator==(const TreeEntry&) const = default;
};

// Relative path (with '/') -> entry. Links are not followed.
using FileTree = std::map<std::string, TreeEntry>;

// Everything below root; `excluded` (a path below root) is left out with all it holds, but
// its own entry stays, so that its removal or replacement still shows.
FileTree SnapshotTree(const std::filesystem::path& root,
                      const std::filesystem::path& excluded = {});

// One line per entry: kind, escaped path, then for files size, CRC and escaped head (the first
// 48 bytes), for links the escaped target. Bytes outside printable ASCII, and the backslash,
// are written \xHH, so that any name fits on its line.
std::string TreeManifest(const FileTree& tree);

// The lines of two manifests that differ, for a failure message; empty when equal.
std::string TreeDifference(const FileTree& expected, const FileTree& actual);

// Printable ASCII as it is, every other byte and the backslash as \xHH.
std::string EscapeBytes(const std::string& bytes);

}  // namespace vyxtest

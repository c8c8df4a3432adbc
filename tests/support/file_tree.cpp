/*
 * Turns a directory tree into a sorted map of entries and prints such maps as text. SnapshotTree
 * reads the disk; TreeManifest and TreeDifference work on its result alone and share Line, so an
 * entry looks the same in both. File contents are represented by length, CRC and first bytes, so a
 * change further back shows through the CRC.
 */
#include "tests/support/file_tree.h"

#include <cstdio>
#include <set>

#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"

namespace vyxtest {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeadBytes = 48;

std::string Line(const std::string& path, const TreeEntry& e) {
  std::string line(1, e.kind);
  line += ' ' + EscapeBytes(path);
  if (e.kind == 'f') {
    // Room enough: three spaces, at most 20 digits for a 64-bit size, 8 for the CRC and the final
    // zero make 32.
    char numbers[40];
    std::snprintf(numbers, sizeof numbers, " %ju %08X ", e.size, static_cast<unsigned>(e.crc));
    line += numbers + EscapeBytes(e.head);
  } else if (e.kind == 'l') {
    line += " -> " + EscapeBytes(e.head);
  }
  return line + "\n";
}

}  // namespace

std::string EscapeBytes(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Unsigned, since a negative char would be widened and print as FFFFFFE9 in place of E9.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

FileTree SnapshotTree(const fs::path& root, const fs::path& excluded) {
  FileTree tree;
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(root).generic_string();
    TreeEntry e;
    // symlink_status looks at the link itself; status would report on its target.
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_symlink(st)) {
      e.kind = 'l';
      e.head = fs::read_symlink(path, ec).string();
    } else if (fs::is_directory(st)) {
      e.kind = 'd';
      // Compared as spelled, so excluded has to begin with the same root text that was passed in.
      // Just the descent is cancelled, which must happen before the next increment; the entry
      // itself is stored below.
      if (!excluded.empty() && path == excluded) it.disable_recursion_pending();
    } else if (fs::is_regular_file(st)) {
      e.kind = 'f';
      const std::string contents = ReadFile(path);
      e.size = contents.size();
      e.crc = ArchiveCrc(contents);
      e.head = contents.substr(0, kHeadBytes);
    }
    tree[relative] = e;
  }
  return tree;
}

std::string TreeManifest(const FileTree& tree) {
  std::string text;
  for (const auto& [path, e] : tree) text += Line(path, e);
  return text;
}

std::string TreeDifference(const FileTree& expected, const FileTree& actual) {
  std::set<std::string> paths;
  for (const auto& [p, e] : expected) paths.insert(p);
  for (const auto& [p, e] : actual) paths.insert(p);
  std::string text;
  for (const auto& p : paths) {
    const auto want = expected.find(p), got = actual.find(p);
    // A changed path gives a minus line and a plus line, a path present on one side just its own.
    if (want != expected.end() && got != actual.end() && want->second == got->second) continue;
    if (want != expected.end()) text += "- " + Line(p, want->second);
    if (got != actual.end()) text += "+ " + Line(p, got->second);
  }
  return text;
}

}  // namespace vyxtest

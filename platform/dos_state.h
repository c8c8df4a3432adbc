// The DOS layer's own state, shared by its source files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform {

// A DOS path folded by text: its drive and its components from the root.
struct FoldedPath {
  char drive = 'C';
  std::vector<std::string> components;  // code page 437, never "." or ".."
};

struct Dos::State {
  DosSettings settings;
  std::vector<std::string> params;  // code page 437
  ResultCode result = 0;
  char currentDrive = 'C';
  std::array<std::vector<std::string>, 26> currentDirs;  // per drive, components from the root

  std::array<InterruptHandler, 256> vectors{};
  std::array<InterruptHandler, 256> savedVectors{};

  std::uint32_t poolParagraphs = 0;
  std::uint32_t usedParagraphs = 0;
  struct Block {
    void* address;
    std::uint32_t paragraphs;
  };
  std::vector<Block> blocks;

  // The first error stays until it is read.
  void SetResult(ResultCode code) {
    if (result == 0) result = code;
  }
  bool HasDrive(char drive) const {
    return drive >= 'A' && drive <= 'Z' && !settings.driveRoots[drive - 'A'].empty();
  }
  FoldedPath Fold(std::string_view dosPath, std::size_t limit) const;
  // Maps a folded path to the host, matching existing names case-insensitively. False when
  // the drive does not exist.
  bool Resolve(const FoldedPath& path, std::string& host) const;
};

}  // namespace platform

// Unshrink: dynamic LZW with 9- to 13-bit codes, the escape 256 (1: wider codes, 2: partial
// clear) and a dictionary of 8192 (parent, character) nodes with child counts.
#pragma once

#include <cstdint>

#include "extractor/expand/expand_io.h"

namespace vyxo {

struct CodeNode {
  std::int16_t parent;  // -1: none (literals, the escape, codes not in use)
  std::uint8_t character;
  std::uint16_t childCount;
};

struct UnshrinkTables {
  CodeNode* nodeTable = nullptr;       // 8192 nodes (40960 bytes requested)
  std::uint16_t* freeList = nullptr;   // positions 257..8191 (15870 bytes requested)
  std::uint16_t* decodeStack = nullptr;  // 8192 slots (16384 bytes requested)
  std::uint16_t nextFree = 257;
  std::uint16_t stackDepth = 0;
};

bool AllocateUnshrink(UnshrinkTables& tables, platform::Dos& dos);
void Unshrink(UnshrinkTables& tables, ExpandIo& io);
void ReleaseUnshrink(UnshrinkTables& tables, platform::Dos& dos);

}  // namespace vyxo

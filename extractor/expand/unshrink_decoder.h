// The unshrink decoder, a template over its I/O so that the extractor (DOS files, console) and
// the archive maker (memory, no console) run the very same decoding.
//
// Io policy (decoder_io.h):
//   std::int16_t ReadBits(std::uint8_t n);  // next n bits LSB first, -1 at the end (bit_reader.h)
//   void PutByte(std::uint8_t b);           // one expanded byte
//   std::int32_t UncompressedSize() const;  // the entry's uncompressedSize: the most put
//   void BadEscape();     // code 256 followed by neither 1 nor 2; decoding goes on afterwards
//   void InvalidCode();   // a data code that cannot be translated; need not return, and
//                         // decoding stops when it does
//   void StackOverflow(std::uint16_t depth);  // a translation needing more than 8192 slots;
//                                             // need not return, decoding stops when it does
// Every call inlines; the decoder keeps its running state in locals and allocates nothing.
//
// Tables: the caller provides the three blocks (the extractor from DOS memory, the maker from
// its own storage) and calls InitUnshrinkTables before each entry. Everything here is inline,
// so that a program can use the decoder without linking the extractor's libraries.
#pragma once

#include <cstdint>

#include "extractor/expand/shrink_format.h"

namespace vyx {

// The dictionary: the three fields of the 8192 code nodes, one array per field (40960 bytes).
// parent -1 means none: codes 0 to 256 always, and codes from 257 up that are not in use.
struct NodeTable {
  std::int16_t parent[kCodeCount];
  std::uint16_t childCount[kCodeCount];  // how many nodes name this code as their parent
  std::uint8_t character[kCodeCount];    // the last byte of the code's string
};

// The codes available for new strings, at positions 257 to 8191 (15870 bytes).
struct FreeList {
  std::uint16_t slot[kCodeCount - kFirstFreeCode];

  std::uint16_t& operator[](std::uint16_t position) { return slot[position - kFirstFreeCode]; }
};

// Bytes of a string in reverse order while a code is translated; the partial clear's work
// list (16384 bytes).
struct DecodeStack {
  std::uint16_t slot[kStackSlots];
};

static_assert(sizeof(NodeTable) == kNodeTableBytes);
static_assert(sizeof(FreeList) == kFreeListBytes);
static_assert(sizeof(DecodeStack) == kDecodeStackBytes);

struct UnshrinkTables {
  NodeTable* nodeTable = nullptr;
  FreeList* freeList = nullptr;
  DecodeStack* decodeStack = nullptr;
  std::uint16_t nextFree = kFirstFreeCode;  // position in freeList of the next code; 8192: none
  std::uint16_t stackDepth = 0;
  // The highest code that AddNode has handed out or hung a node under since the tables were
  // initialised. Every code above it is untouched: free, childless, and at its own position in
  // the free list, where a partial clear would put it again; so a clear need not look at them.
  std::uint16_t highestTouched = kEscapeCode;
};

// The three tables in one place, for callers that do not take them from DOS memory.
struct UnshrinkStorage {
  NodeTable nodeTable;
  FreeList freeList;
  DecodeStack decodeStack;

  UnshrinkTables Tables() { return {&nodeTable, &freeList, &decodeStack}; }
};

// Every node without parent or child, literals their own character, the rest character 0.
inline void InitNodeTable(NodeTable& nodes) {
  for (std::uint16_t code = 0; code < kCodeCount; ++code) {
    nodes.parent[code] = -1;
    nodes.childCount[code] = 0;
    nodes.character[code] = code < 256 ? static_cast<std::uint8_t>(code) : 0;
  }
}

// Code k at position k for every k from 257 to 8191; the first handed out is 257.
inline void InitFreeList(FreeList& freeList, std::uint16_t& nextFree) {
  for (std::uint16_t code = kFirstFreeCode; code < kCodeCount; ++code) freeList[code] = code;
  nextFree = kFirstFreeCode;
}

// The state of a fresh entry. The three pointers must be set.
inline void InitUnshrinkTables(UnshrinkTables& tables) {
  InitNodeTable(*tables.nodeTable);
  InitFreeList(*tables.freeList, tables.nextFree);
  tables.stackDepth = 0;
  tables.highestTouched = kEscapeCode;
}

// Hangs a new node (parent, character) on the next free code; nothing when the dictionary is
// full. The parent need not be in use.
inline void AddNode(NodeTable& nodes, FreeList& freeList, std::uint16_t& nextFree,
                    std::uint16_t& highestTouched, std::int16_t parent, std::uint8_t character) {
  if (nextFree >= kCodeCount) return;
  const std::uint16_t code = freeList[nextFree];
  ++nextFree;
  nodes.parent[code] = parent;
  nodes.character[code] = character;
  ++nodes.childCount[static_cast<std::uint16_t>(parent)];
  if (code > highestTouched) highestTouched = code;
  if (parent > static_cast<std::int16_t>(highestTouched)) {
    highestTouched = static_cast<std::uint16_t>(parent);
  }
}

inline void AddNode(UnshrinkTables& tables, std::int16_t parent, std::uint8_t character) {
  AddNode(*tables.nodeTable, *tables.freeList, tables.nextFree, tables.highestTouched, parent,
          character);
}

// Frees every code from 257 up that has no child, one level only: a node whose last child goes
// now keeps its entry until a later clear. The freed codes are handed out lowest first, and
// whatever the free list held before is dropped.
//
// Which codes go is decided before any is freed, in a bitmap: freeing a child lowers its
// parent's count, and that parent must wait for the next clear. The codes are then freed from
// the highest down, so that the free list comes out in ascending order. Codes above
// highestTouched are childless and free already, and sit at their own positions at the top of
// the free list, where the clear would put them: only the codes up to it are looked at. This
// gives exactly what pushing every childless code on the decode stack and popping them gives,
// at a fraction of the cost when the encoder keeps the dictionary small and clears often.
inline void PartialClear(UnshrinkTables& tables) {
  NodeTable& nodes = *tables.nodeTable;
  FreeList& freeList = *tables.freeList;
  const std::uint16_t highest = tables.highestTouched;
  std::uint64_t childless[kCodeCount / 64];
  for (std::uint16_t word = kFirstFreeCode / 64; word <= highest / 64; ++word) {
    std::uint64_t bits = 0;
    for (unsigned bit = 0; bit < 64; ++bit) {
      bits |= std::uint64_t{nodes.childCount[word * 64 + bit] == 0} << bit;
    }
    childless[word] = bits;
  }
  std::uint16_t nextFree = static_cast<std::uint16_t>(highest + 1);
  for (std::uint16_t code = highest; code >= kFirstFreeCode; --code) {
    if (((childless[code / 64] >> (code % 64)) & 1u) == 0) continue;
    const std::int16_t parent = nodes.parent[code];
    if (parent != -1) --nodes.childCount[static_cast<std::uint16_t>(parent)];
    nodes.parent[code] = -1;
    nodes.character[code] = 0;
    freeList[--nextFree] = code;  // its childCount is 0 already: it was childless
  }
  tables.nextFree = nextFree;
  tables.stackDepth = 0;
}

// Expands one shrunk entry from io.ReadBits to io.PutByte, until the bits run out or the
// entry's uncompressedSize bytes are out: a string that would carry the output beyond it is
// cut there, and decoding stops. The first code is written as a literal whatever its value.
template <class Io>
void UnshrinkData(UnshrinkTables& tables, Io& io) {
  NodeTable& nodes = *tables.nodeTable;
  FreeList& freeList = *tables.freeList;
  std::uint16_t* const stack = tables.decodeStack->slot;
  std::uint16_t nextFree = tables.nextFree;
  std::uint16_t highestTouched = tables.highestTouched;
  // The running copies go back to the tables before anything else may look at them.
  auto store = [&] {
    tables.nextFree = nextFree;
    tables.highestTouched = highestTouched;
  };

  // Bytes the entry may still take; a size of 0 or less takes none.
  std::int64_t room = io.UncompressedSize();

  std::uint8_t codeSize = kInitialCodeSize;
  std::int16_t oldCode = io.ReadBits(codeSize);
  if (oldCode == -1 || room <= 0) return;
  std::uint8_t firstChar = static_cast<std::uint8_t>(oldCode);
  io.PutByte(firstChar);
  --room;

  for (;;) {
    std::int16_t code = io.ReadBits(codeSize);
    if (code == -1) break;
    if (code == static_cast<std::int16_t>(kEscapeCode)) {
      const std::int16_t what = io.ReadBits(codeSize);
      if (what == kEscapeWider) {
        // Unbounded in the data; held below 256 so that the width never wraps to 0.
        if (codeSize < 255) ++codeSize;
      } else if (what == kEscapePartialClear) {
        store();
        PartialClear(tables);
        nextFree = tables.nextFree;
      } else {
        io.BadEscape();
      }
      continue;
    }

    const std::int16_t inCode = code;
    if (code > static_cast<std::int16_t>(kMaxCode)) {
      store();
      io.InvalidCode();
      return;
    }
    std::uint16_t depth = 0;
    // A code not in use stands for the previous string followed by its own first byte.
    if (code >= static_cast<std::int16_t>(kFirstFreeCode) && nodes.parent[code] == -1) {
      stack[depth++] = firstChar;
      code = oldCode;
    }
    while (code >= static_cast<std::int16_t>(kFirstFreeCode)) {
      if (depth >= kStackSlots) {
        store();
        tables.stackDepth = depth;
        io.StackOverflow(depth);
        return;
      }
      stack[depth++] = nodes.character[code];
      code = nodes.parent[code];
    }
    if (code < 0) {
      // The walk went through a code not in use and found no literal: no string to give.
      store();
      io.InvalidCode();
      return;
    }
    firstChar = nodes.character[code];
    if (depth >= room) {
      // The string reaches the end of the entry: what fits, and no more.
      for (std::int64_t k = 0; k < room; ++k) {
        io.PutByte(k == 0 ? firstChar : static_cast<std::uint8_t>(stack[--depth]));
      }
      store();
      return;
    }
    room -= depth + 1;
    io.PutByte(firstChar);
    while (depth > 0) io.PutByte(static_cast<std::uint8_t>(stack[--depth]));

    AddNode(nodes, freeList, nextFree, highestTouched, oldCode, firstChar);
    oldCode = inCode;
  }
  store();
}

}  // namespace vyx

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

#include <bit>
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

// A set of codes 0..8191: a bitmap, and a summary of its words that are not 0, so that its
// lowest member and all its members are found without looking at the empty words.
struct CodeSet {
  static constexpr unsigned kWords = kCodeCount / 64;
  std::uint64_t summary[kWords / 64];  // bit w: word[w] is not 0
  std::uint64_t word[kWords];

  void Clear() {
    for (std::uint64_t& w : summary) w = 0;
    for (std::uint64_t& w : word) w = 0;
  }
  bool Empty() const { return (summary[0] | summary[1]) == 0; }
  bool Contains(std::uint16_t code) const { return (word[code / 64] >> (code % 64)) & 1u; }
  void Insert(std::uint16_t code) {
    word[code / 64] |= std::uint64_t{1} << (code % 64);
    summary[code / 4096] |= std::uint64_t{1} << (code / 64 % 64);
  }
  void Erase(std::uint16_t code) {
    std::uint64_t& w = word[code / 64];
    w &= ~(std::uint64_t{1} << (code % 64));
    if (w == 0) summary[code / 4096] &= ~(std::uint64_t{1} << (code / 64 % 64));
  }
  // The lowest member; the set must not be empty.
  std::uint16_t Lowest() const {
    const unsigned w = summary[0] != 0 ? static_cast<unsigned>(std::countr_zero(summary[0]))
                                       : 64u + static_cast<unsigned>(std::countr_zero(summary[1]));
    return static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(word[w])));
  }
  // Every member into out, ascending, leaving the set empty; how many there were.
  std::uint16_t TakeAll(std::uint16_t* out) {
    std::uint16_t n = 0;
    for (unsigned half = 0; half < 2; ++half) {
      for (std::uint64_t s = summary[half]; s != 0; s &= s - 1) {
        const unsigned w = half * 64 + static_cast<unsigned>(std::countr_zero(s));
        for (std::uint64_t bits = word[w]; bits != 0; bits &= bits - 1) {
          out[n++] =
              static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
        }
        word[w] = 0;
      }
      summary[half] = 0;
    }
    return n;
  }
};

// The free list: the codes available for new strings. They are always handed out lowest first
// (after a clear the list is in ascending order, and it is used from its front), so a set holds
// them as well as a list would. Beside them, what lets a partial clear find the codes it frees
// without looking at the others. Held in the free list's own block (15870 bytes).
struct FreeList {
  CodeSet available;  // the codes AddNode may still hand out
  CodeSet leaves;     // codes in use without a child: what the next clear frees
  CodeSet recheck;    // codes not in use whose child count has changed since the last clear
};

// Bytes of a string in reverse order while a code is translated; the partial clear's work
// list (16384 bytes).
struct DecodeStack {
  std::uint16_t slot[kStackSlots];
};

static_assert(sizeof(NodeTable) == kNodeTableBytes);
static_assert(sizeof(FreeList) <= kFreeListBytes);
static_assert(sizeof(DecodeStack) == kDecodeStackBytes);

struct UnshrinkTables {
  NodeTable* nodeTable = nullptr;
  FreeList* freeList = nullptr;
  DecodeStack* decodeStack = nullptr;
  // 8192 less the codes available: where the list's next code would stand; 8192: none left.
  std::uint16_t nextFree = kFirstFreeCode;
  std::uint16_t stackDepth = 0;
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

// Every code from 257 to 8191 available; the first handed out is 257.
inline void InitFreeList(FreeList& freeList, std::uint16_t& nextFree) {
  freeList.available.Clear();
  freeList.leaves.Clear();
  freeList.recheck.Clear();
  for (std::uint16_t code = kFirstFreeCode; code < kCodeCount; ++code) {
    freeList.available.Insert(code);
  }
  nextFree = kFirstFreeCode;
}

// The state of a fresh entry. The three pointers must be set.
inline void InitUnshrinkTables(UnshrinkTables& tables) {
  InitNodeTable(*tables.nodeTable);
  InitFreeList(*tables.freeList, tables.nextFree);
  tables.stackDepth = 0;
}

// The code that AddNode hands out next; there must be one (nextFree below 8192).
inline std::uint16_t NextFreeCode(const FreeList& freeList) {
  return freeList.available.Lowest();
}

// Hangs a new node (parent, character) on the next free code; nothing when the dictionary is
// full. The parent need not be in use.
inline void AddNode(NodeTable& nodes, FreeList& freeList, std::uint16_t& nextFree,
                    std::int16_t parent, std::uint8_t character) {
  if (nextFree >= kCodeCount) return;
  const std::uint16_t code = freeList.available.Lowest();
  freeList.available.Erase(code);
  ++nextFree;
  nodes.parent[code] = parent;
  nodes.character[code] = character;
  // A free code may have gained children (under a code not in use): then it is no leaf.
  if (nodes.childCount[code] == 0) freeList.leaves.Insert(code);
  const auto p = static_cast<std::uint16_t>(parent);
  if (nodes.childCount[p]++ == 0 && p >= kFirstFreeCode) {
    if (nodes.parent[p] != -1) {
      freeList.leaves.Erase(p);
    } else {
      freeList.recheck.Insert(p);  // a free code with a child stays off the list at the clear
    }
  }
}

inline void AddNode(UnshrinkTables& tables, std::int16_t parent, std::uint8_t character) {
  AddNode(*tables.nodeTable, *tables.freeList, tables.nextFree, parent, character);
}

// Frees every code from 257 up that has no child, one level only: a node whose last child goes
// now keeps its entry until a later clear. Afterwards the codes available are exactly the
// childless ones, handed out lowest first; whatever the free list held before is dropped.
//
// The cost is in proportion to what changes, not to the dictionary: the codes in use without a
// child are kept as a set (leaves), so the clear frees them without looking for them; and the
// codes not in use that the clear must list or drop are those whose child count changed since
// the last clear (recheck). Every other free code is childless and available already, or has
// children and is not. The codes a clear frees go to onFree (code) before their entries are
// reset, for a caller that keeps its own index of the strings (the encoder).
template <class OnFree>
inline void PartialClear(UnshrinkTables& tables, OnFree onFree) {
  NodeTable& nodes = *tables.nodeTable;
  FreeList& freeList = *tables.freeList;
  std::uint16_t* const work = tables.decodeStack->slot;
  std::uint16_t nextFree = tables.nextFree;

  std::uint16_t n = freeList.recheck.TakeAll(work);
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint16_t code = work[i];
    if (nodes.parent[code] != -1) continue;  // handed out since: in use, a leaf or not
    const bool listed = freeList.available.Contains(code);
    if (nodes.childCount[code] == 0 && !listed) {
      freeList.available.Insert(code);
      --nextFree;
    } else if (nodes.childCount[code] != 0 && listed) {
      freeList.available.Erase(code);
      ++nextFree;
    }
  }

  // The leaves are taken out first: a parent that loses its last child now becomes a leaf (or,
  // not in use, a code to recheck) for the next clear, not for this one.
  n = freeList.leaves.TakeAll(work);
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint16_t code = work[i];
    onFree(code);
    const auto p = static_cast<std::uint16_t>(nodes.parent[code]);
    if (--nodes.childCount[p] == 0 && p >= kFirstFreeCode) {
      if (nodes.parent[p] != -1) {
        freeList.leaves.Insert(p);
      } else {
        freeList.recheck.Insert(p);
      }
    }
    nodes.parent[code] = -1;
    nodes.character[code] = 0;
    freeList.available.Insert(code);
    --nextFree;
  }
  tables.nextFree = nextFree;
  tables.stackDepth = 0;
}

inline void PartialClear(UnshrinkTables& tables) {
  PartialClear(tables, [](std::uint16_t) {});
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
  // The running copy goes back to the tables before anything else may look at it.
  auto store = [&] { tables.nextFree = nextFree; };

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

    AddNode(nodes, freeList, nextFree, oldCode, firstChar);
    oldCode = inCode;
  }
  store();
}

}  // namespace vyx

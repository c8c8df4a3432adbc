// The unshrink decoder, a template over its I/O so that the extractor (DOS files, console) and
// the archive maker (memory, no console) run the very same decoding.
//
// Io policy (decoder_io.h):
//   std::int16_t ReadBits(std::uint8_t n);  // next n bits LSB first, -1 at the end (bit_reader.h)
//   void PutByte(std::uint8_t b);           // one expanded byte
//   void PutBytesPadded(const std::uint8_t* bytes, std::size_t n);  // optional: PutByte n
//                                            // times, the 15 bytes after the last readable
//   std::int32_t UncompressedSize() const;  // the entry's uncompressedSize: the most put
//   void BadEscape();     // code 256 followed by neither 1 nor 2; decoding goes on afterwards
// Every call inlines; the decoder keeps its running state in locals and allocates nothing.
// An invalid code or a stack overflow stops the decoding: UnshrinkData returns it
// (decode_result.h), with everything before it put.
//
// Tables: the caller provides the three blocks (the extractor from DOS memory, the maker from
// its own storage) and calls InitUnshrinkTables before each entry. Everything here is inline,
// so that a program can use the decoder without linking the extractor's libraries.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extractor/expand/decode_result.h"
#include "extractor/expand/shrink_format.h"

namespace vyx {

// The dictionary: the three fields of the 8192 code nodes, one array per field (40960 bytes).
// parent -1 means none: codes 0 to 256 always, and codes from 257 up that are not in use.
struct NodeTable {
  std::int16_t parent[kCodeCount];
  std::uint16_t childCount[kCodeCount];  // how many nodes name this code as their parent
  std::uint8_t character[kCodeCount];    // the last byte of the code's string
};

// A set of codes 0..8191: a bitmap, and a summary of its words that are not 0, so that members
// are found without looking at the empty words.
struct CodeSet {
  static constexpr unsigned kWords = kCodeCount / 64;
  std::uint64_t summary[kWords / 64];  // bit w: word[w] is not 0
  std::uint64_t word[kWords];

  void Clear() {
    for (std::uint64_t& w : summary) w = 0;
    for (std::uint64_t& w : word) w = 0;
  }
  bool Contains(std::uint16_t code) const { return (word[code / 64] >> (code % 64)) & 1u; }
  void Insert(std::uint16_t code) {
    word[code / 64] |= std::uint64_t{1} << (code % 64);
    summary[code / 4096] |= std::uint64_t{1} << (code / 64 % 64);
  }
  // The members of bits into word w.
  void InsertWord(unsigned w, std::uint64_t bits) {
    if (bits == 0) return;
    word[w] |= bits;
    summary[w / 64] |= std::uint64_t{1} << (w % 64);
  }
  void Erase(std::uint16_t code) {
    std::uint64_t& w = word[code / 64];
    w &= ~(std::uint64_t{1} << (code % 64));
    if (w == 0) summary[code / 4096] &= ~(std::uint64_t{1} << (code / 64 % 64));
  }
  // The first word after w that is not empty, as the summary tells; kWords when there is none.
  unsigned NextWordAfter(unsigned w) const {
    const unsigned next = w + 1;
    const std::uint64_t low = next < 64 ? summary[0] & (~std::uint64_t{0} << next) : 0;
    const std::uint64_t high = next <= 64   ? summary[1]
                               : next < 128 ? summary[1] & (~std::uint64_t{0} << (next - 64))
                                            : 0;
    return low != 0 ? static_cast<unsigned>(std::countr_zero(low))
                    : 64u + static_cast<unsigned>(std::countr_zero(high));
  }
  // The lowest member from `from` (below 8192) up; there must be one.
  std::uint16_t NextFrom(unsigned from) const {
    unsigned w = from / 64;
    std::uint64_t bits = word[w] & (~std::uint64_t{0} << (from % 64));
    if (bits == 0) {
      w = NextWordAfter(w);
      bits = word[w];
    }
    return static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
  }
  // Every member below limit into out, ascending, and out of the set; how many there were.
  std::uint16_t TakeBelow(unsigned limit, std::uint16_t* out) {
    std::uint16_t n = 0;
    for (unsigned half = 0; half < 2 && half * 4096 < limit; ++half) {
      for (std::uint64_t s = summary[half]; s != 0; s &= s - 1) {
        const unsigned w = half * 64 + static_cast<unsigned>(std::countr_zero(s));
        if (w * 64 >= limit) break;
        const std::uint64_t below =
            limit >= (w + 1) * 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (limit % 64)) - 1;
        for (std::uint64_t bits = word[w] & below; bits != 0; bits &= bits - 1) {
          out[n++] =
              static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
        }
        word[w] &= ~below;
        if (word[w] == 0) summary[half] &= ~(std::uint64_t{1} << (w % 64));
      }
    }
    return n;
  }
  std::uint16_t TakeAll(std::uint16_t* out) { return TakeBelow(kCodeCount, out); }
};

// The free list: the codes available for new strings. After a clear they are in ascending order
// and handed out from the front, so they are always handed out lowest first, and a set with a
// cursor holds them as well as a list would: the list is the members of `listed` from `cursor`
// up; the members below it have been handed out since the last clear. Beside them, what lets a
// partial clear find the codes it frees without looking at the others (see PartialClear). All
// of it is held in the free list's own block (15870 bytes).
struct FreeList {
  CodeSet listed;               // the list as the last clear (or the start) left it
  std::uint16_t cursor;         // codes of `listed` below it are handed out
  std::uint16_t listedAtStart;  // how many codes `listed` held then
  CodeSet leaves;               // in use, and left without a child by the last clear
  CodeSet recheck;              // not in use, and left without a child by the last clear
};

// The bytes of a string, in order, while a code is translated; the partial clear's work list
// (16384 bytes).
struct DecodeStack {
  std::uint16_t slot[kStackSlots];
};
// The string, its root's byte and the 15 bytes a block write may read past it fit.
static_assert(kStackSlots + 1 + 15 <= sizeof(DecodeStack));

static_assert(sizeof(NodeTable) == kNodeTableBytes);
static_assert(sizeof(FreeList) <= kFreeListBytes);
static_assert(sizeof(DecodeStack) == kDecodeStackBytes);

struct UnshrinkTables {
  NodeTable* nodeTable = nullptr;
  FreeList* freeList = nullptr;
  DecodeStack* decodeStack = nullptr;
  // 8192 less the codes available: where the list's next code would stand; 8192: none left.
  std::uint16_t nextFree = kFirstFreeCode;
};

// The three tables in one place, for callers that do not take them from DOS memory.
struct UnshrinkStorage {
  NodeTable nodeTable;
  FreeList freeList;
  DecodeStack decodeStack;

  UnshrinkTables Tables() { return {&nodeTable, &freeList, &decodeStack}; }
};

// Every node without parent or child, literals their own character, the rest character 0.
// Filled a field at a time, so that a small entry's start costs few instructions.
inline void InitNodeTable(NodeTable& nodes) {
  std::memset(nodes.parent, 0xFF, sizeof nodes.parent);  // every int16 -1
  std::memset(nodes.childCount, 0, sizeof nodes.childCount);
  for (unsigned code = 0; code < 256; ++code)
    nodes.character[code] = static_cast<std::uint8_t>(code);
  std::memset(nodes.character + 256, 0, sizeof nodes.character - 256);
}

// Every code from 257 to 8191 available; the first handed out is 257.
inline void InitFreeList(FreeList& freeList, std::uint16_t& nextFree) {
  freeList.listed.Clear();
  freeList.leaves.Clear();
  freeList.recheck.Clear();
  // The words whole, as inserting each code would leave them.
  CodeSet& listed = freeList.listed;
  constexpr unsigned kFirstWord = kFirstFreeCode / 64;
  listed.word[kFirstWord] = ~std::uint64_t{0} << (kFirstFreeCode % 64);
  for (unsigned w = kFirstWord + 1; w < CodeSet::kWords; ++w) listed.word[w] = ~std::uint64_t{0};
  listed.summary[0] = ~std::uint64_t{0} << kFirstWord;
  listed.summary[1] = ~std::uint64_t{0};
  freeList.cursor = kFirstFreeCode;
  freeList.listedAtStart = kCodeCount - kFirstFreeCode;
  nextFree = kFirstFreeCode;
}

// The state of a fresh entry. The three pointers must be set.
inline void InitUnshrinkTables(UnshrinkTables& tables) {
  InitNodeTable(*tables.nodeTable);
  InitFreeList(*tables.freeList, tables.nextFree);
}

// The code that AddNode hands out next; there must be one (nextFree below 8192).
inline std::uint16_t NextFreeCode(const FreeList& freeList) {
  return freeList.listed.NextFrom(freeList.cursor);
}

// Whether code is still on the free list.
inline bool IsFreeListed(const FreeList& freeList, std::uint16_t code) {
  return code >= freeList.cursor && freeList.listed.Contains(code);
}

// Hangs a new node (parent, character) on the next free code; nothing when the dictionary is
// full. The parent need not be in use.
inline void AddNode(NodeTable& nodes, FreeList& freeList, std::uint16_t& nextFree,
                    std::int16_t parent, std::uint8_t character) {
  if (nextFree >= kCodeCount) return;
  const std::uint16_t code = freeList.listed.NextFrom(freeList.cursor);
  freeList.cursor = static_cast<std::uint16_t>(code + 1);
  ++nextFree;
  nodes.parent[code] = parent;
  nodes.character[code] = character;
  ++nodes.childCount[static_cast<std::uint16_t>(parent)];
}

inline void AddNode(UnshrinkTables& tables, std::int16_t parent, std::uint8_t character) {
  AddNode(*tables.nodeTable, *tables.freeList, tables.nextFree, parent, character);
}

// The partial clear as one pass over the whole table (see PartialClear): cheaper than looking
// at each code that changed once many have.
inline constexpr unsigned kClearByScanFrom = 1024;  // codes handed out since the last clear

// Bit i set where field[i] == value, for the 64 fields from field on.
inline std::uint64_t MatchMask64(const std::uint16_t* field, std::uint16_t value) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(value));
  std::uint64_t mask = 0;
  for (unsigned i = 0; i < 64; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i + 8));
    const __m128i both = _mm_packs_epi16(_mm_cmpeq_epi16(a, wanted), _mm_cmpeq_epi16(b, wanted));
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(both))} << i;
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (unsigned i = 0; i < 64; ++i) mask |= std::uint64_t{field[i] == value} << i;
  return mask;
#endif
}

// Frees one code in use: its entry is reset, and a parent left without a child is noted for the
// next clear (as a leaf when in use, to recheck when free already).
inline void FreeNode(NodeTable& nodes, FreeList& freeList, std::uint16_t code) {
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
}

template <class OnFree>
void PartialClearByScan(UnshrinkTables& tables, OnFree& onFree) {
  NodeTable& nodes = *tables.nodeTable;
  FreeList& freeList = *tables.freeList;
  CodeSet& listed = freeList.listed;
  // The new list is every childless code, decided before any is freed.
  unsigned onList = 0;
  for (unsigned w = 0; w < CodeSet::kWords; ++w) {
    std::uint64_t bits = MatchMask64(nodes.childCount + w * 64, 0);
    if (w == kFirstFreeCode / 64) bits &= ~std::uint64_t{0} << (kFirstFreeCode % 64);
    if (w < kFirstFreeCode / 64) bits = 0;
    listed.word[w] = bits;
    onList += static_cast<unsigned>(std::popcount(bits));
  }
  for (unsigned half = 0; half < 2; ++half) {
    std::uint64_t summary = 0;
    for (unsigned w = 0; w < 64; ++w)
      summary |= std::uint64_t{listed.word[half * 64 + w] != 0} << w;
    listed.summary[half] = summary;
  }
  freeList.leaves.Clear();
  freeList.recheck.Clear();
  for (unsigned w = 0; w < CodeSet::kWords; ++w) {
    // Those free already stay as they are. Freeing a code changes only its own entry and its
    // parent's count: the codes of this word are as they were before the pass.
    const std::uint64_t free =
        MatchMask64(reinterpret_cast<const std::uint16_t*>(nodes.parent) + w * 64, 0xFFFFu);
    for (std::uint64_t bits = listed.word[w] & ~free; bits != 0; bits &= bits - 1) {
      const auto code =
          static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
      onFree(code);
      FreeNode(nodes, freeList, code);
    }
  }
  freeList.cursor = kFirstFreeCode;
  freeList.listedAtStart = static_cast<std::uint16_t>(onList);
  tables.nextFree = static_cast<std::uint16_t>(kCodeCount - onList);
}

// Frees every code from 257 up that has no child, one level only: a node whose last child goes
// now keeps its entry until a later clear. Afterwards the free list is exactly the childless
// codes, handed out lowest first; whatever it held before is dropped.
//
// The cost follows what changed since the last clear, not the size of the dictionary. The codes
// in use without a child can only be those handed out since (they are on the list below its
// cursor) and those that the last clear left without a child (leaves); the codes not in use
// whose place on the list changes can only be the parents of the codes handed out since (now
// with a child) and those that the last clear left without a child (recheck). Every other code
// keeps its place. Whether a code goes is decided for all before any is freed, as freeing a
// child can leave its parent without one, and that parent must wait for the next clear. The
// codes freed go to onFree (code) before their entries are reset, for a caller that keeps its
// own index of the strings (the encoder).
//
// After many codes have been handed out, one pass over the whole table costs less than looking
// at each, and no more than handing them out did: PartialClearByScan gives the same state.
template <class OnFree>
inline void PartialClear(UnshrinkTables& tables, OnFree onFree) {
  NodeTable& nodes = *tables.nodeTable;
  FreeList& freeList = *tables.freeList;
  CodeSet& listed = freeList.listed;
  std::uint16_t* const work = tables.decodeStack->slot;  // at most 7935 codes at a time
  unsigned onList = kCodeCount - tables.nextFree;
  if (freeList.listedAtStart - onList >= kClearByScanFrom) {
    PartialClearByScan(tables, onFree);
    return;
  }

  // The codes that go, in use and without a child: among those handed out since, and the
  // leaves. A free code that one of those handed out hangs under leaves the list.
  const std::uint16_t handedOut = listed.TakeBelow(freeList.cursor, work);
  std::uint16_t going = 0;
  for (std::uint16_t i = 0; i < handedOut; ++i) {
    const std::uint16_t code = work[i];
    const auto p = static_cast<std::uint16_t>(nodes.parent[code]);
    if (p >= kFirstFreeCode && nodes.parent[p] == -1 && listed.Contains(p)) {
      listed.Erase(p);
      --onList;
    }
    if (nodes.childCount[code] == 0) work[going++] = code;
  }
  const auto leavesEnd = static_cast<std::uint16_t>(going + freeList.leaves.TakeAll(work + going));
  for (std::uint16_t i = going; i < leavesEnd; ++i) {
    const std::uint16_t code = work[i];
    if (nodes.parent[code] != -1 && nodes.childCount[code] == 0) work[going++] = code;
  }
  // Free codes without a child since the last clear join the list, unless they gained one.
  const std::uint16_t rechecked = freeList.recheck.TakeAll(work + going);
  for (std::uint16_t i = going; i < going + rechecked; ++i) {
    const std::uint16_t code = work[i];
    if (nodes.parent[code] == -1 && nodes.childCount[code] == 0 && !listed.Contains(code)) {
      listed.Insert(code);
      ++onList;
    }
  }
  // Now they are freed. A parent left without a child waits for the next clear. The freed
  // codes come mostly in ascending runs: they join the list a word of the bitmap at a time.
  unsigned word = 0;
  std::uint64_t bits = 0;
  for (std::uint16_t i = 0; i < going; ++i) {
    const std::uint16_t code = work[i];
    onFree(code);
    FreeNode(nodes, freeList, code);
    if (code / 64 != word) {
      listed.InsertWord(word, bits);
      word = code / 64;
      bits = 0;
    }
    bits |= std::uint64_t{1} << (code % 64);
  }
  listed.InsertWord(word, bits);
  onList += going;
  freeList.cursor = kFirstFreeCode;
  freeList.listedAtStart = static_cast<std::uint16_t>(onList);
  tables.nextFree = static_cast<std::uint16_t>(kCodeCount - onList);
}

inline void PartialClear(UnshrinkTables& tables) {
  PartialClear(tables, [](std::uint16_t) {});
}

// The n bytes from bytes, of which 15 more may be read, as the Io can take them.
template <class Io>
inline void PutString(Io& io, const std::uint8_t* bytes, std::size_t n) {
  if constexpr (requires { io.PutBytesPadded(bytes, n); }) {
    io.PutBytesPadded(bytes, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) io.PutByte(bytes[i]);
  }
}

// Expands one shrunk entry from io.ReadBits to io.PutByte, until the bits run out or the
// entry's uncompressedSize bytes are out: a string that would carry the output beyond it is
// cut there, and decoding stops. The first code is written as a literal whatever its value.
// kEnded, or the stop that ended the decoding early.
template <class Io>
DecodeResult UnshrinkData(UnshrinkTables& tables, Io& io) {
  NodeTable& nodes = *tables.nodeTable;
  FreeList& freeList = *tables.freeList;
  // A string is gathered in the stack's memory a byte at a time from its end down, so that it
  // stands in order for one block write; the root's byte goes below the kStackSlots bytes the
  // walk may fill, and the write may read up to 15 bytes past the string's end.
  std::uint8_t* const stringEnd =
      reinterpret_cast<std::uint8_t*>(tables.decodeStack->slot) + kStackSlots + 1;
  std::uint8_t* const stackFloor = stringEnd - kStackSlots;
  // The free list's cursor as a word of the bitmap (its first code) and its members not yet
  // handed out, so that handing out a code is a bit taken from a register rather than a search
  // from the cursor. The codes available are the members from the cursor up, and nextFree is
  // 8192 less their count: the loop counts only the members of the words past the hand, as it
  // takes each word up, so that storing the state costs the same however full the list is.
  unsigned handBase = 0;
  std::uint64_t handBits = 0;
  unsigned laterMembers = 0;  // members of the words after handBase's
  auto load = [&] {
    const unsigned cursor = freeList.cursor;
    handBase = cursor / 64 * 64;
    handBits = cursor < kCodeCount
                   ? freeList.listed.word[cursor / 64] & (~std::uint64_t{0} << (cursor % 64))
                   : 0;
    laterMembers = kCodeCount - tables.nextFree - static_cast<unsigned>(std::popcount(handBits));
  };
  // The next word with members into handBits; false when there is none, the dictionary full
  // (handBase then the last word's, so that the next look costs one compare).
  auto refill = [&] {
    constexpr unsigned kLastBase = kCodeCount - 64;
    if (handBase >= kLastBase) return false;
    const unsigned w = freeList.listed.NextWordAfter(handBase / 64);
    if (w >= CodeSet::kWords) {
      handBase = kLastBase;
      laterMembers = 0;
      return false;
    }
    handBase = w * 64;
    handBits = freeList.listed.word[w];
    laterMembers -= static_cast<unsigned>(std::popcount(handBits));
    return true;
  };
  // The running state goes back to the tables before anything else may look at it. The cursor
  // stored is the next member's place (or the next word's start): no member lies between it and
  // the code handed out last, so the list is the same.
  auto store = [&] {
    const unsigned available = static_cast<unsigned>(std::popcount(handBits)) + laterMembers;
    tables.nextFree = static_cast<std::uint16_t>(kCodeCount - available);
    freeList.cursor = static_cast<std::uint16_t>(
        handBits != 0                ? handBase + static_cast<unsigned>(std::countr_zero(handBits))
        : handBase + 64 < kCodeCount ? handBase + 64
                                     : kCodeCount);
  };
  load();

  // Bytes the entry may still take; a size of 0 or less takes none.
  std::int64_t room = io.UncompressedSize();

  std::uint8_t codeSize = kInitialCodeSize;
  std::int16_t oldCode = io.ReadBits(codeSize);
  if (oldCode == -1 || room <= 0) return {};
  std::uint8_t firstChar = static_cast<std::uint8_t>(oldCode);
  io.PutByte(firstChar);
  --room;

  for (;;) {
    std::int16_t code = io.ReadBits(codeSize);
    if (code < static_cast<std::int16_t>(kEscapeCode)) {
      if (code == -1) break;
      // A literal, the most frequent code where the data compresses least: its own byte.
      if (room <= 0) break;
      --room;
      firstChar = static_cast<std::uint8_t>(code);
      io.PutByte(firstChar);
    } else if (code == static_cast<std::int16_t>(kEscapeCode)) {
      const std::int16_t what = io.ReadBits(codeSize);
      if (what == kEscapeWider) {
        // Unbounded in the data; held below 256 so that the width never wraps to 0.
        if (codeSize < 255) ++codeSize;
      } else if (what == kEscapePartialClear) {
        store();
        PartialClear(tables);
        load();
      } else {
        io.BadEscape();
      }
      continue;
    } else if (code > static_cast<std::int16_t>(kMaxCode)) {
      store();
      return {DecodeResult::kInvalidCode};
    } else {
      std::int16_t walk = code;
      std::uint8_t* first = stringEnd;
      // A code not in use stands for the previous string followed by its own first byte.
      if (code >= static_cast<std::int16_t>(kFirstFreeCode) && nodes.parent[code] == -1) {
        *--first = firstChar;
        walk = oldCode;
      }
      while (walk >= static_cast<std::int16_t>(kFirstFreeCode)) {
        if (first == stackFloor) {
          store();
          return {DecodeResult::kStackOverflow, kStackSlots};
        }
        *--first = nodes.character[walk];
        walk = nodes.parent[walk];
      }
      if (walk < 0) {
        // The walk went through a code not in use and found no literal: no string to give.
        store();
        return {DecodeResult::kInvalidCode};
      }
      firstChar = nodes.character[walk];
      *--first = firstChar;
      const auto length = static_cast<std::size_t>(stringEnd - first);
      if (static_cast<std::int64_t>(length) > room) {
        // The string reaches the end of the entry: what fits, and no more.
        for (std::int64_t k = 0; k < room; ++k) io.PutByte(first[k]);
        store();
        return {};
      }
      room -= static_cast<std::int64_t>(length);
      PutString(io, first, length);
    }

    // AddNode, with the free list's cursor in handBase and handBits.
    if (handBits != 0 || refill()) {
      const auto fresh =
          static_cast<std::uint16_t>(handBase + static_cast<unsigned>(std::countr_zero(handBits)));
      handBits &= handBits - 1;
      nodes.parent[fresh] = oldCode;
      nodes.character[fresh] = firstChar;
      ++nodes.childCount[static_cast<std::uint16_t>(oldCode)];
    }
    oldCode = code;
  }
  store();
  return {};
}

}  // namespace vyx

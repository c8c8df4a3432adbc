// The unshrink decoder, a template over its I/O (UnshrinkIo, decoder_contract.h) so that the
// extractor (DOS files, console) and the archive maker (memory, no console) run the very same
// decoding. The decoder keeps its running state in locals and allocates nothing. An invalid
// code or a stack overflow stops the decoding: UnshrinkData returns it (decode_result.h), with
// everything before it put.
//
// Tables: the caller provides the three blocks (the extractor from DOS memory, the maker from
// its own storage) and calls InitUnshrinkTables before each entry; it may add an output history
// (UnshrinkHistory) from memory of its own, with which a string is copied from where it was
// last written rather than walked through its parents. Everything here is inline, so that a
// program can use the decoder without linking the extractor's libraries.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extractor/expand/decode_result.h"
#include "extractor/expand/decoder_contract.h"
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
// partial clear find the codes it frees without looking at the others (see PartialClear). Three
// bitmaps and two counts, about 3 KB, held in the block DOS gives the free list (15870 bytes).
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

// Where a code's string was last written in the output, and its length; length 0: not known,
// the string is found by walking the tree. Positions count the entry's output bytes from a
// start that grows from entry to entry (UnshrinkHistory::nextStart), so that a record left by
// an earlier entry names a place before the present one's output.
struct StringRecord {
  std::uint32_t pos;
  std::uint32_t length;
};

// The longest string a translation gives: the stack's 8192 slots and the literal at its root.
inline constexpr std::uint32_t kLongestTranslation = kStackSlots + 1u;

// The output history and the records of where each code's string stands in it: host memory
// beside the DOS blocks (about 320 KB), kept from entry to entry. The output collects in
// `bytes` and goes to the Io a block at a time; when it nears the end the last kKeep bytes
// move to the front, and a string whose place has slid out is walked through the tree again.
struct UnshrinkHistory {
  static constexpr std::size_t kBytes = 256 * 1024;
  static constexpr std::size_t kKeep = 128 * 1024;
  static constexpr std::size_t kPad = 16;  // a 16-byte copy may reach past the last byte
  StringRecord record[kCodeCount];
  std::uint32_t nextStart;  // where the next entry's positions start
  std::uint8_t bytes[kBytes + kPad];
};

struct UnshrinkTables {
  NodeTable* nodeTable = nullptr;
  FreeList* freeList = nullptr;
  DecodeStack* decodeStack = nullptr;
  std::uint16_t freeCount = kCodeCount - kFirstFreeCode;  // codes on the free list; 0: full
  UnshrinkHistory* history = nullptr;  // none: every string is walked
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
inline void InitFreeList(FreeList& freeList, std::uint16_t& freeCount) {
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
  freeCount = kCodeCount - kFirstFreeCode;
}

// The state of a fresh entry. The three pointers must be set.
inline void InitUnshrinkTables(UnshrinkTables& tables) {
  InitNodeTable(*tables.nodeTable);
  InitFreeList(*tables.freeList, tables.freeCount);
}

// The code that AddNode hands out next; there must be one (freeCount above 0).
inline std::uint16_t NextFreeCode(const FreeList& freeList) {
  return freeList.listed.NextFrom(freeList.cursor);
}

// Whether code is still on the free list.
inline bool IsFreeListed(const FreeList& freeList, std::uint16_t code) {
  return code >= freeList.cursor && freeList.listed.Contains(code);
}

// Hangs a new node (parent, character) on the next free code; nothing when the dictionary is
// full. The parent need not be in use.
inline void AddNode(NodeTable& nodes, FreeList& freeList, std::uint16_t& freeCount,
                    std::int16_t parent, std::uint8_t character) {
  if (freeCount == 0) return;
  const std::uint16_t code = freeList.listed.NextFrom(freeList.cursor);
  freeList.cursor = static_cast<std::uint16_t>(code + 1);
  --freeCount;
  nodes.parent[code] = parent;
  nodes.character[code] = character;
  ++nodes.childCount[static_cast<std::uint16_t>(parent)];
}

inline void AddNode(UnshrinkTables& tables, std::int16_t parent, std::uint8_t character) {
  AddNode(*tables.nodeTable, *tables.freeList, tables.freeCount, parent, character);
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
  for (unsigned w = 0; w < CodeSet::kWords; ++w) {
    // Those free already stay as they are. Freeing a code changes only its own entry and its
    // parent's count: the codes of this word are as they were before the pass.
    const std::uint64_t free =
        MatchMask64(reinterpret_cast<const std::uint16_t*>(nodes.parent) + w * 64, 0xFFFFu);
    for (std::uint64_t bits = listed.word[w] & ~free; bits != 0; bits &= bits - 1) {
      const auto code =
          static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits)));
      onFree(code);
      --nodes.childCount[static_cast<std::uint16_t>(nodes.parent[code])];
      nodes.parent[code] = -1;
      nodes.character[code] = 0;
    }
  }
  // What FreeNode notes one parent at a time, taken from the table at once: a code in use
  // without a child now had one before (else it went), so the clear left it without; a free
  // code without a child now that is not on the list had one before.
  for (unsigned half = 0; half < 2; ++half) {
    std::uint64_t leavesSummary = 0;
    std::uint64_t recheckSummary = 0;
    for (unsigned i = 0; i < 64; ++i) {
      const unsigned w = half * 64 + i;
      std::uint64_t childless = MatchMask64(nodes.childCount + w * 64, 0);
      if (w == kFirstFreeCode / 64) childless &= ~std::uint64_t{0} << (kFirstFreeCode % 64);
      if (w < kFirstFreeCode / 64) childless = 0;
      const std::uint64_t free =
          MatchMask64(reinterpret_cast<const std::uint16_t*>(nodes.parent) + w * 64, 0xFFFFu);
      const std::uint64_t leaves = childless & ~free;
      const std::uint64_t recheck = childless & free & ~listed.word[w];
      freeList.leaves.word[w] = leaves;
      freeList.recheck.word[w] = recheck;
      leavesSummary |= std::uint64_t{leaves != 0} << i;
      recheckSummary |= std::uint64_t{recheck != 0} << i;
    }
    freeList.leaves.summary[half] = leavesSummary;
    freeList.recheck.summary[half] = recheckSummary;
  }
  freeList.cursor = kFirstFreeCode;
  freeList.listedAtStart = static_cast<std::uint16_t>(onList);
  tables.freeCount = static_cast<std::uint16_t>(onList);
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
  unsigned onList = tables.freeCount;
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
  tables.freeCount = static_cast<std::uint16_t>(onList);
}

inline void PartialClear(UnshrinkTables& tables) {
  PartialClear(tables, [](std::uint16_t) {});
}

// The n bytes from bytes as the Io can take them: one block, or a byte at a time.
template <class Io>
inline void PutBlock(Io& io, const std::uint8_t* bytes, std::size_t n) {
  if constexpr (requires { io.PutBytes(bytes, n); }) {
    io.PutBytes(bytes, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) io.PutByte(bytes[i]);
  }
}

// The same, where the 15 bytes after the last may be read too.
template <class Io>
inline void PutPaddedBlock(Io& io, const std::uint8_t* bytes, std::size_t n) {
  if constexpr (requires { io.PutBytesPadded(bytes, n); }) {
    io.PutBytesPadded(bytes, n);
  } else {
    PutBlock(io, bytes, n);
  }
}

// The free list's hand while the decoder runs: the word of the bitmap that holds the list's next
// member (as that word's first code) and its members not yet handed out, so that handing out a
// code is the lowest bit of a register rather than a search from the cursor. It counts only the
// members of the words past its own, taking each from that count as it moves on, so that storing
// it costs the same however full the list is. Load takes the list's state from the tables,
// Store puts it back; between them nothing else may look at the free list.
class FreeListHand {
 public:
  explicit FreeListHand(UnshrinkTables& tables) : tables_(tables) { Load(); }

  void Load() {
    const unsigned cursor = tables_.freeList->cursor;
    base_ = cursor / 64 * 64;
    bits_ = cursor < kCodeCount
                ? tables_.freeList->listed.word[cursor / 64] & (~std::uint64_t{0} << (cursor % 64))
                : 0;
    laterMembers_ = tables_.freeCount - static_cast<unsigned>(std::popcount(bits_));
  }

  // The next code off the list into code; false when there is none (the dictionary is full).
  bool Take(std::uint16_t& code) {
    if (bits_ == 0 && !Refill()) return false;
    code = static_cast<std::uint16_t>(base_ + static_cast<unsigned>(std::countr_zero(bits_)));
    bits_ &= bits_ - 1;
    return true;
  }

  // The cursor stored is the next member's place (or the next word's start): no member lies
  // between it and the code handed out last, so the list is the same.
  void Store() const {
    tables_.freeCount =
        static_cast<std::uint16_t>(static_cast<unsigned>(std::popcount(bits_)) + laterMembers_);
    tables_.freeList->cursor = static_cast<std::uint16_t>(
        bits_ != 0                 ? base_ + static_cast<unsigned>(std::countr_zero(bits_))
        : base_ + 64 < kCodeCount ? base_ + 64
                                  : kCodeCount);
  }

 private:
  // The next word with members; false when there is none, the hand then on the last word, so
  // that the next look costs one compare.
  bool Refill() {
    constexpr unsigned kLastBase = kCodeCount - 64;
    if (base_ >= kLastBase) return false;
    const unsigned w = tables_.freeList->listed.NextWordAfter(base_ / 64);
    if (w >= CodeSet::kWords) {
      base_ = kLastBase;
      laterMembers_ = 0;
      return false;
    }
    base_ = w * 64;
    bits_ = tables_.freeList->listed.word[w];
    laterMembers_ -= static_cast<unsigned>(std::popcount(bits_));
    return true;
  }

  UnshrinkTables& tables_;
  unsigned base_ = 0;
  std::uint64_t bits_ = 0;
  unsigned laterMembers_ = 0;  // members of the words after base_'s
};

// What a translation by the tree gives: the string gathered in the stack's memory from its end
// down, so that it stands in order for one block copy (up to 15 bytes past its end may be read),
// or the stop that the walk met.
struct WalkedString {
  const std::uint8_t* first;
  std::size_t length;
  DecodeResult stop;  // kEnded when the string is there
};

// The string of code (257..8191) as the tree gives it. A code not in use stands for the string
// of oldCode followed by firstChar, the first byte of the string translated last.
inline WalkedString WalkString(const NodeTable& nodes, DecodeStack& stack, std::int16_t code,
                               std::int16_t oldCode, std::uint8_t firstChar) {
  // The root's byte goes below the kStackSlots bytes the walk may fill.
  std::uint8_t* const stringEnd = reinterpret_cast<std::uint8_t*>(stack.slot) + kStackSlots + 1;
  std::uint8_t* const stackFloor = stringEnd - kStackSlots;
  std::int16_t walk = code;
  std::uint8_t* first = stringEnd;
  if (code >= static_cast<std::int16_t>(kFirstFreeCode) && nodes.parent[code] == -1) {
    *--first = firstChar;
    walk = oldCode;
  }
  while (walk >= static_cast<std::int16_t>(kFirstFreeCode)) {
    if (first == stackFloor) return {first, 0, {DecodeResult::kStackOverflow, kStackSlots}};
    *--first = nodes.character[walk];
    walk = nodes.parent[walk];
  }
  // A walk through a code not in use finds no literal: no string to give.
  if (walk < 0) return {first, 0, {DecodeResult::kInvalidCode}};
  *--first = nodes.character[walk];
  return {first, static_cast<std::size_t>(stringEnd - first), {}};
}

// UnshrinkData without a history: each string walked through the tree, then put as one block.
template <UnshrinkIo Io>
DecodeResult UnshrinkByWalk(UnshrinkTables& tables, Io& io) {
  NodeTable& nodes = *tables.nodeTable;
  FreeListHand hand(tables);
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
        hand.Store();
        PartialClear(tables);
        hand.Load();
      } else {
        io.BadEscape();
      }
      continue;
    } else if (code > static_cast<std::int16_t>(kMaxCode)) {
      hand.Store();
      return {DecodeResult::kInvalidCode};
    } else {
      const WalkedString s = WalkString(nodes, *tables.decodeStack, code, oldCode, firstChar);
      if (s.stop.Stopped()) {
        hand.Store();
        return s.stop;
      }
      firstChar = s.first[0];
      if (static_cast<std::int64_t>(s.length) > room) {
        // The string reaches the end of the entry: what fits, and no more.
        PutBlock(io, s.first, static_cast<std::size_t>(room));
        hand.Store();
        return {};
      }
      room -= static_cast<std::int64_t>(s.length);
      PutPaddedBlock(io, s.first, s.length);
    }

    std::uint16_t fresh;
    if (hand.Take(fresh)) {
      nodes.parent[fresh] = oldCode;
      nodes.character[fresh] = firstChar;
      ++nodes.childCount[static_cast<std::uint16_t>(oldCode)];
    }
    oldCode = code;
  }
  hand.Store();
  return {};
}

// UnshrinkData with the history. Each code's record tells where its string was last written
// (StringRecord); the string is copied from there. A record is kept only while it is sure to
// match the tree: set when the string of a code in use has been written (a translation or a new
// node, whose string is its parent's as written last followed by the byte after it), cleared
// when the partial clear frees the code, and every code handed out gets a record (or none) at
// once. A code in use whose translation by the tree succeeded cannot change its string until it
// is freed: its ancestors all have a child. Whatever the records do not know (a code not in use,
// a place slid out of the history, a walk that fails) goes to the tree.
template <UnshrinkIo Io>
DecodeResult UnshrinkWithHistory(UnshrinkTables& tables, Io& io) {
  NodeTable& nodes = *tables.nodeTable;
  UnshrinkHistory& history = *tables.history;
  StringRecord* const records = history.record;
  FreeListHand hand(tables);
  std::int64_t room = io.UncompressedSize();

  // Positions of this entry start past every one an earlier entry left in the records; once
  // they would run out of 32 bits, the records are cleared instead.
  constexpr std::uint32_t kPositionsLeft = 0x80000000u;
  if (history.nextStart >= kPositionsLeft) {
    std::memset(records, 0, sizeof history.record);
    history.nextStart = 0;
  }
  std::uint8_t* const begin = history.bytes;
  std::uint8_t* const slideAt =
      begin + UnshrinkHistory::kBytes - kLongestTranslation - UnshrinkHistory::kPad;
  std::uint8_t* out = begin;
  std::uint8_t* pending = begin;  // the first byte not yet put
  std::uint32_t base = history.nextStart + 1;  // the position of begin
  const auto putPending = [&] {
    PutBlock(io, pending, static_cast<std::size_t>(out - pending));
    pending = out;
  };
  const auto finish = [&](DecodeResult result) {
    hand.Store();
    putPending();
    // Past the last position written and past the room an entry may take, whatever it took.
    history.nextStart = base + static_cast<std::uint32_t>(out - begin);
    return result;
  };
  const auto positionOf = [&](const std::uint8_t* p) {
    return base + static_cast<std::uint32_t>(p - begin);
  };

  std::uint8_t codeSize = kInitialCodeSize;
  std::int16_t oldCode = io.ReadBits(codeSize);
  if (oldCode == -1 || room <= 0) return finish({});
  std::uint8_t firstChar = static_cast<std::uint8_t>(oldCode);
  *out++ = firstChar;
  --room;
  // The string of oldCode as the tree has it stands at prevPos, prevLength bytes; 0: not known.
  // The first code is written as its low byte: that is its string for 0 to 256 only.
  std::uint32_t prevPos = base;
  std::uint32_t prevLength = oldCode <= static_cast<std::int16_t>(kEscapeCode) ? 1 : 0;

  for (;;) {
    if (out >= slideAt) [[unlikely]] {
      putPending();
      const auto shift = static_cast<std::size_t>(out - begin) - UnshrinkHistory::kKeep;
      std::memmove(begin, begin + shift, UnshrinkHistory::kKeep);
      out -= shift;
      pending = out;
      base += static_cast<std::uint32_t>(shift);
    }
    const std::int16_t code = io.ReadBits(codeSize);
    std::uint8_t* const start = out;
    // The length of this code's string as the tree has it, when it is sure to stay so; 0 when
    // not known.
    std::uint32_t known = 1;
    if (code < static_cast<std::int16_t>(kEscapeCode)) {
      if (code == -1) break;
      if (room <= 0) break;
      --room;
      firstChar = static_cast<std::uint8_t>(code);
      *out++ = firstChar;
    } else if (code == static_cast<std::int16_t>(kEscapeCode)) {
      const std::int16_t what = io.ReadBits(codeSize);
      if (what == kEscapeWider) {
        if (codeSize < 255) ++codeSize;
      } else if (what == kEscapePartialClear) {
        hand.Store();
        PartialClear(tables, [records](std::uint16_t freed) { records[freed].length = 0; });
        hand.Load();
        if (oldCode >= static_cast<std::int16_t>(kFirstFreeCode) && nodes.parent[oldCode] == -1) {
          prevLength = 0;
        }
      } else {
        // The bytes before it reach the Io first, as they would one at a time.
        putPending();
        io.BadEscape();
      }
      continue;
    } else if (code > static_cast<std::int16_t>(kMaxCode)) {
      return finish({DecodeResult::kInvalidCode});
    } else {
      const StringRecord record = records[code];
      const std::uint32_t offset = record.pos - base;
      const std::uint8_t* from;
      std::uint32_t length;
      bool walked = false;
      if (record.length != 0 && offset < static_cast<std::uint32_t>(out - begin)) [[likely]] {
        from = begin + offset;
        length = record.length;
      } else {
        const WalkedString s = WalkString(nodes, *tables.decodeStack, code, oldCode, firstChar);
        if (s.stop.Stopped()) return finish(s.stop);
        from = s.first;
        length = static_cast<std::uint32_t>(s.length);
        walked = true;
      }
      firstChar = from[0];
      if (static_cast<std::int64_t>(length) > room) {
        std::memcpy(out, from, static_cast<std::size_t>(room));
        out += room;
        return finish({});
      }
      room -= length;
      // A string from the history lies wholly before the place it is written to; blocks of 16
      // where it lies that far back or stands in the stack's memory (15 bytes to spare after
      // it). The bytes a block takes past the string's end are written over by the next.
      if (walked || from + 16 <= out) {
        for (std::uint32_t i = 0; i < length; i += 16) std::memcpy(out + i, from + i, 16);
      } else {
        std::memcpy(out, from, length);
      }
      out += length;
      if (nodes.parent[code] != -1) {
        records[code] = {positionOf(start), length};
        known = length;
      } else {
        known = 0;  // not in use: it stands for the string before and its first byte
      }
    }

    std::uint16_t fresh;
    if (hand.Take(fresh)) {
      nodes.parent[fresh] = oldCode;
      nodes.character[fresh] = firstChar;
      ++nodes.childCount[static_cast<std::uint16_t>(oldCode)];
      // The parent's string as written last, and the byte after it: this string's first.
      const std::uint32_t length =
          prevLength != 0 && prevLength < kLongestTranslation ? prevLength + 1 : 0;
      records[fresh] = {prevPos, length};
      if (fresh == code) known = length;  // the code not in use that this string was
    }
    prevPos = positionOf(start);
    prevLength = known;
    oldCode = code;
  }
  return finish({});
}

// Expands one shrunk entry from io.ReadBits to io's puts, until the bits run out or the entry's
// uncompressedSize bytes are out: a string that would carry the output beyond it is cut there,
// and decoding stops. The first code is written as a literal whatever its value. kEnded, or the
// stop that ended the decoding early. With a history or without, the same bytes are put, in the
// same order with the same stops; with one they reach the Io in larger blocks.
template <UnshrinkIo Io>
DecodeResult UnshrinkData(UnshrinkTables& tables, Io& io) {
  if (tables.history != nullptr) return UnshrinkWithHistory(tables, io);
  return UnshrinkByWalk(tables, io);
}

}  // namespace vyx

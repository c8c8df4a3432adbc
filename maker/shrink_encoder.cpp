#include "maker/shrink_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "extractor/expand/shrink_format.h"
#include "extractor/expand/unshrink_decoder.h"

namespace vyxa {
namespace {

using vyx::kCodeCount;
using vyx::kEscapeCode;
using vyx::kFirstFreeCode;

constexpr std::uint16_t kNoChild = 0;  // children are 257 and up, so 0 marks "none"
// How many shorter prefixes of a match the flexible parse weighs.
constexpr std::size_t kFlexibleSpan = 16;
// No string is longer than the codes in use, so a match and the one after it fit in twice
// this; the KwKwK test looks as far back as the string before.
constexpr std::size_t kLongestString = kCodeCount;
constexpr std::size_t kLookahead = 2 * kLongestString + 64;
constexpr std::size_t kHistory = kLongestString + 64;

// (parent, character) -> the code in use for that string: open addressing with linear probing,
// at most half full (7935 codes at most in 16384 slots), small enough to stay in the cache.
class ChildLookup {
 public:
  ChildLookup() { slots_.fill({0, 0}); }

  std::uint16_t Find(std::uint16_t parent, std::uint8_t c) const {
    const std::uint32_t key = KeyOf(parent, c);
    for (std::uint32_t i = Home(key);; i = (i + 1) & kMask) {
      if (slots_[i].key == key) return slots_[i].code;
      if (slots_[i].key == 0) return kNoChild;
    }
  }

  // Duplicate strings (possible after a clear) keep the first code; losing a duplicate only
  // costs a match.
  void InsertIfAbsent(std::uint16_t parent, std::uint8_t c, std::uint16_t code) {
    const std::uint32_t key = KeyOf(parent, c);
    std::uint32_t i = Home(key);
    for (; slots_[i].key != 0; i = (i + 1) & kMask) {
      if (slots_[i].key == key) return;
    }
    slots_[i] = {key, code};
  }

  // Removes the string when code is the one that holds it; the probe runs behind it are
  // closed up, so no tombstone is left.
  void EraseIfHeldBy(std::uint16_t parent, std::uint8_t c, std::uint16_t code) {
    const std::uint32_t key = KeyOf(parent, c);
    std::uint32_t i = Home(key);
    for (; slots_[i].key != key; i = (i + 1) & kMask) {
      if (slots_[i].key == 0) return;
    }
    if (slots_[i].code != code) return;
    for (std::uint32_t j = (i + 1) & kMask; slots_[j].key != 0; j = (j + 1) & kMask) {
      const std::uint32_t home = Home(slots_[j].key);
      // slots_[j] may move to the hole at i unless its home lies in (i, j] cyclically.
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = {0, 0};
  }

 private:
  static constexpr unsigned kBits = 14;
  static constexpr std::uint32_t kMask = (1u << kBits) - 1;
  struct Slot {
    std::uint32_t key;  // parent * 256 + character + 1; 0: empty
    std::uint16_t code;
  };
  static std::uint32_t KeyOf(std::uint16_t parent, std::uint8_t c) {
    return (std::uint32_t{parent} << 8 | c) + 1;
  }
  static std::uint32_t Home(std::uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }

  std::array<Slot, 1u << kBits> slots_;
};

// The decoder's own tables, changed by the decoder's own AddNode and PartialClear in the
// decoder's order, plus the lookup of strings for the longest-match search.
struct ShrinkDictionary {
  vyx::UnshrinkStorage storage;
  vyx::UnshrinkTables tables = storage.Tables();
  vyx::NodeTable& nodes = storage.nodeTable;
  ChildLookup childOf;

  ShrinkDictionary() { vyx::InitUnshrinkTables(tables); }
  // tables and nodes point into storage: a copy would point into the original, and so would
  // a move (none is declared, so moving falls back on the deleted copy).
  ShrinkDictionary(const ShrinkDictionary&) = delete;
  ShrinkDictionary& operator=(const ShrinkDictionary&) = delete;

  bool InUse(std::uint16_t code) const { return code < kFirstFreeCode || nodes.parent[code] != -1; }
  bool Full() const { return tables.freeCount == 0; }
  std::uint16_t NextCode() const { return vyx::NextFreeCode(storage.freeList); }

  // No check that the parent is in use: it may have just been freed, and the decoder hangs the
  // node under it all the same.
  void AddNode(std::uint16_t parentCode, std::uint8_t c) {
    if (Full()) return;
    const std::uint16_t code = NextCode();
    vyx::AddNode(tables, static_cast<std::int16_t>(parentCode), c);
    childOf.InsertIfAbsent(parentCode, c, code);
  }

  // The decoder's clear, and each code it frees leaves the lookup: its cost follows what the
  // clear frees, whatever the size of the dictionary.
  void PartialClear() {
    vyx::PartialClear(tables, [this](std::uint16_t code) {
      childOf.EraseIfHeldBy(static_cast<std::uint16_t>(nodes.parent[code]), nodes.character[code],
                            code);
    });
  }
};

class ShrinkEncoder {
 public:
  ShrinkEncoder(const ShrinkOptions& options, EncoderOutput& out) : options_(options), out_(out) {}

  void Encode(InputPass& in) {
    InputWindow window(in, kHistory);
    if (window.Fill(0, kLookahead) == 0) return;  // no code at all: the decoder writes nothing
    ShrinkDictionary& d = *dict_;
    // The first code is a literal; it becomes the decoder's oldCode.
    const std::uint8_t first = *window.At(0);
    PutCode(first);
    std::uint16_t oldCode = first;
    std::size_t oldLen = 1;
    std::uint64_t pos = 1;
    for (;;) {
      const std::uint64_t end = window.Fill(pos, kLookahead);
      if (pos >= end) break;
      // Bytes from here to the end of what is read; at least kLookahead unless the input ends
      // sooner, so no match below is cut short by the block.
      const std::uint8_t* here = window.At(pos);
      const auto avail = static_cast<std::size_t>(end - pos);
      // A clear when the dictionary is full, or when the next new code would need more bits
      // than the options allow; never twice without a data code between (a clear that freed
      // no code below the limit would otherwise repeat for ever).
      if (options_.clear && codesSinceClear_ > 0 &&
          (d.Full() || d.NextCode() >> options_.maxCodeBits != 0)) {
        codesSinceClear_ = 0;
        PutCode(kEscapeCode);
        PutCode(vyx::kEscapePartialClear);
        d.PartialClear();
      }
      // Longest string in the dictionary from here, and the KwKwK string if that is longer.
      std::size_t len = 0;
      std::uint16_t code = LongestMatch(here, avail, len);
      if (KwKwKFits(here, avail, oldCode, oldLen) && oldLen + 1 > len) {
        code = d.NextCode();
        len = oldLen + 1;
      }
      // Flexible parsing: a shorter prefix (every prefix is in the dictionary too) wins when
      // the match after it reaches further than the match after the longest one.
      if (options_.flexible && len > 1) {
        std::size_t reach = len + NextMatchLength(here + len, avail - len);
        std::size_t chosen = len;
        const std::size_t shortest = len > kFlexibleSpan ? len - kFlexibleSpan : 1;
        for (std::size_t l = len - 1; l >= shortest; --l) {
          const std::size_t r = l + NextMatchLength(here + l, avail - l);
          if (r > reach) {
            reach = r;
            chosen = l;
          }
        }
        if (chosen != len) {
          std::size_t walked = 0;
          code = LongestMatch(here, chosen, walked);
          len = chosen;
        }
      }
      PutCode(code);
      ++codesSinceClear_;
      // What the decoder does after translating the code.
      d.AddNode(oldCode, here[0]);
      oldCode = code;
      oldLen = len;
      pos += len;
    }
  }

 private:
  // The longest string in the dictionary that starts at here, within avail bytes; its length
  // in len.
  std::uint16_t LongestMatch(const std::uint8_t* here, std::size_t avail, std::size_t& len) const {
    const ChildLookup& lookup = dict_->childOf;
    std::uint16_t code = here[0];
    len = 1;
    while (len < avail) {
      const std::uint16_t next = lookup.Find(code, here[len]);
      if (next == kNoChild) break;
      code = next;
      ++len;
    }
    return code;
  }

  std::size_t NextMatchLength(const std::uint8_t* here, std::size_t avail) const {
    if (avail == 0) return 0;
    std::size_t len = 0;
    LongestMatch(here, avail, len);
    return len;
  }

  // The code the decoder is about to hand out stands for oldCode's string followed by its own
  // first byte. Usable only while that code is free and oldCode itself is still in use (a
  // partial clear may have just freed it), and only when the data repeats that way.
  bool KwKwKFits(const std::uint8_t* here, std::size_t avail, std::uint16_t oldCode,
                 std::size_t oldLen) const {
    const ShrinkDictionary& d = *dict_;
    if (d.Full() || !d.InUse(oldCode) || oldLen >= avail) return false;
    const std::uint8_t* prev = here - oldLen;
    return std::equal(prev, prev + oldLen + 1, here);
  }

  void PutCode(std::uint16_t code) {
    // Codes grow only when one does not fit: every wider step costs an escape pair, and a
    // narrower code size for as long as possible saves bits on every code.
    while (code >> codeSize_ != 0) {
      out_.Put(kEscapeCode, codeSize_);
      out_.Put(vyx::kEscapeWider, codeSize_);
      ++codeSize_;
    }
    out_.Put(code, codeSize_);
  }

  ShrinkOptions options_;
  EncoderOutput& out_;
  std::size_t codesSinceClear_ = 1;
  std::unique_ptr<ShrinkDictionary> dict_ = std::make_unique<ShrinkDictionary>();
  unsigned codeSize_ = vyx::kInitialCodeSize;
};

}  // namespace

void Shrink(InputPass& in, const ShrinkOptions& options, EncoderOutput& out) {
  ShrinkEncoder(options, out).Encode(in);
}

std::vector<std::uint8_t> Shrink(std::span<const std::uint8_t> data, const ShrinkOptions& options) {
  InputSource source = InputSource::Memory(data);
  InputPass pass(source, nullptr);
  VectorSink sink;
  EncoderOutput out(sink, ~std::uint64_t{0});
  Shrink(pass, options, out);
  out.Finish();
  return std::move(sink.bytes);
}

}  // namespace vyxa

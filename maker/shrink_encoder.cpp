#include "maker/shrink_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "extractor/expand/shrink_format.h"
#include "extractor/expand/unshrink_decoder.h"
#include "maker/bit_writer.h"

namespace vyxa {
namespace {

using vyx::kCodeCount;
using vyx::kEscapeCode;
using vyx::kFirstFreeCode;

constexpr std::uint16_t kNoChild = 0;  // children are 257 and up, so 0 marks "none"
// How many shorter prefixes of a match the flexible parse weighs.
constexpr std::size_t kFlexibleSpan = 16;

// The decoder's own tables, changed by the decoder's own AddNode and PartialClear in the
// decoder's order, plus a lookup from (parent, character) to a code for the longest-match
// search.
struct ShrinkDictionary {
  vyx::UnshrinkStorage storage;
  vyx::UnshrinkTables tables = storage.Tables();
  vyx::NodeTable& nodes = storage.nodeTable;
  // (parent * 256 + character) -> a code in use with that parent and character. Duplicate
  // strings (possible after a clear) keep the first code; losing a duplicate only costs a match.
  std::vector<std::uint16_t> childOf = std::vector<std::uint16_t>(kCodeCount * 256, kNoChild);

  ShrinkDictionary() { vyx::InitUnshrinkTables(tables); }

  bool InUse(std::uint16_t code) const { return code < kFirstFreeCode || nodes.parent[code] != -1; }
  bool Full() const { return tables.nextFree >= kCodeCount; }
  std::uint16_t NextCode() const { return vyx::NextFreeCode(storage.freeList); }

  // No check that the parent is in use: it may have just been freed, and the decoder hangs the
  // node under it all the same.
  void AddNode(std::uint16_t parentCode, std::uint8_t c) {
    if (Full()) return;
    const std::uint16_t code = NextCode();
    vyx::AddNode(tables, static_cast<std::int16_t>(parentCode), c);
    std::uint16_t& slot = childOf[std::size_t{parentCode} * 256 + c];
    if (slot == kNoChild) slot = code;
  }

  // The decoder's clear, and each code it frees leaves the lookup: its cost follows what the
  // clear frees, whatever the size of the dictionary.
  void PartialClear() {
    vyx::PartialClear(tables, [this](std::uint16_t code) {
      const auto p = static_cast<std::size_t>(nodes.parent[code]);
      std::uint16_t& slot = childOf[p * 256 + nodes.character[code]];
      if (slot == code) slot = kNoChild;
    });
  }
};

class ShrinkEncoder {
 public:
  explicit ShrinkEncoder(const ShrinkOptions& options) : options_(options) {}

  std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    if (n == 0) return {};  // no code at all: the decoder writes nothing
    ShrinkDictionary& d = *dict_;
    // The first code is a literal; it becomes the decoder's oldCode.
    PutCode(data[0]);
    std::uint16_t oldCode = data[0];
    std::size_t oldLen = 1;
    std::size_t pos = 1;
    while (pos < n) {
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
      // Longest string in the dictionary from pos, and the KwKwK string if that is longer.
      std::size_t len = 0;
      std::uint16_t code = LongestMatch(data, pos, len);
      if (KwKwKFits(data, pos, oldCode, oldLen) && oldLen + 1 > len) {
        code = d.NextCode();
        len = oldLen + 1;
      }
      // Flexible parsing: a shorter prefix (every prefix is in the dictionary too) wins when
      // the match after it reaches further than the match after the longest one.
      if (options_.flexible && len > 1) {
        std::size_t reach = len + NextMatchLength(data, pos + len);
        std::size_t chosen = len;
        const std::size_t shortest = len > kFlexibleSpan ? len - kFlexibleSpan : 1;
        for (std::size_t l = len - 1; l >= shortest; --l) {
          const std::size_t r = l + NextMatchLength(data, pos + l);
          if (r > reach) {
            reach = r;
            chosen = l;
          }
        }
        if (chosen != len) {
          std::size_t walked = 0;
          code = LongestMatch(data.first(pos + chosen), pos, walked);
          len = chosen;
        }
      }
      PutCode(code);
      ++codesSinceClear_;
      // What the decoder does after translating the code.
      d.AddNode(oldCode, data[pos]);
      oldCode = code;
      oldLen = len;
      pos += len;
    }
    return bits_.Finish();
  }

 private:
  // The longest string in the dictionary that starts at pos; its length in len.
  std::uint16_t LongestMatch(std::span<const std::uint8_t> data, std::size_t pos,
                             std::size_t& len) const {
    const ShrinkDictionary& d = *dict_;
    std::uint16_t code = data[pos];
    len = 1;
    while (pos + len < data.size()) {
      const std::uint16_t next = d.childOf[std::size_t{code} * 256 + data[pos + len]];
      if (next == kNoChild) break;
      code = next;
      ++len;
    }
    return code;
  }

  std::size_t NextMatchLength(std::span<const std::uint8_t> data, std::size_t pos) const {
    if (pos >= data.size()) return 0;
    std::size_t len = 0;
    LongestMatch(data, pos, len);
    return len;
  }

  // The code the decoder is about to hand out stands for oldCode's string followed by its own
  // first byte. Usable only while that code is free and oldCode itself is still in use (a
  // partial clear may have just freed it), and only when the data repeats that way.
  bool KwKwKFits(std::span<const std::uint8_t> data, std::size_t pos, std::uint16_t oldCode,
                 std::size_t oldLen) const {
    const ShrinkDictionary& d = *dict_;
    if (d.Full() || !d.InUse(oldCode) || pos + oldLen >= data.size()) return false;
    const std::uint8_t* prev = &data[pos - oldLen];
    return std::equal(prev, prev + oldLen + 1, &data[pos]);
  }

  void PutCode(std::uint16_t code) {
    // Codes grow only when one does not fit: every wider step costs an escape pair, and a
    // narrower code size for as long as possible saves bits on every code.
    while (code >> codeSize_ != 0) {
      bits_.Put(kEscapeCode, codeSize_);
      bits_.Put(vyx::kEscapeWider, codeSize_);
      ++codeSize_;
    }
    bits_.Put(code, codeSize_);
  }

  ShrinkOptions options_;
  std::size_t codesSinceClear_ = 1;
  std::unique_ptr<ShrinkDictionary> dict_ = std::make_unique<ShrinkDictionary>();
  BitWriter bits_;
  unsigned codeSize_ = vyx::kInitialCodeSize;
};

}  // namespace

std::vector<std::uint8_t> Shrink(std::span<const std::uint8_t> data, const ShrinkOptions& options) {
  return ShrinkEncoder(options).Encode(data);
}

std::vector<std::uint8_t> Shrink(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> best;
  for (const ShrinkOptions& options : kShrinkTrials) {
    std::vector<std::uint8_t> bytes = Shrink(data, options);
    if (best.empty() || bytes.size() < best.size()) best = std::move(bytes);
  }
  return best;
}

}  // namespace vyxa

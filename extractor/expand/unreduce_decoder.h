// The unreduce decoder, a template over its I/O (UnreduceIo, decoder_contract.h) so that the
// extractor (DOS files) and the archive maker (memory) run the very same decoding. The decoder
// keeps its running state in locals and allocates nothing; it counts the bytes it puts for the
// end test.
//
// Tables: the caller provides the follower sets and the sliding window (the extractor from DOS
// memory, the others from an UnreduceStorage); both are (re)initialised by the decoder itself
// for every entry, and nothing of an entry is kept in them for the next. Everything here is
// inline, so that a program can use the decoder without linking the extractor's libraries.
#pragma once

#include <cstdint>
#include <cstring>

#include "extractor/expand/decoder_contract.h"
#include "extractor/expand/reduce_format.h"

namespace vyx {

struct FollowerSet {
  std::uint16_t count;                    // as read: 0..63, or 255 when the read failed
  std::uint8_t followers[kMaxFollowers];  // index 0 first; slots the data did not give are 0
};

// The 256 sets, one per byte: the set of byte b holds the bytes that may follow b.
struct FollowerSets {
  FollowerSet set[256];
};

// The last kWindowSize bytes put, a ring.
struct SlidingWindow {
  std::uint8_t byte[kWindowSize];
};

static_assert(sizeof(FollowerSets) == kFollowerSetsBytes);
static_assert(sizeof(SlidingWindow) == kSlidingWindowBytes);

// The follower sets as the loop reads them: for each byte and each index its bits can give, the
// follower and the index bits of that follower's own set in one entry (follower | bits << 8),
// so that one load tells both the next byte and how to read the one after it. Built for each
// entry from its sets (32 KB of the program's own memory beside the DOS blocks).
struct FollowerCodes {
  std::uint16_t code[256][64];
};

// The decoder's two tables and the follower codes; its running state lives in locals for one
// entry.
struct UnreduceState {
  FollowerSets* followerSets = nullptr;
  SlidingWindow* slidingWindow = nullptr;
  FollowerCodes* followerCodes = nullptr;
};

// The tables in one place, for callers that do not take them from DOS memory.
struct UnreduceStorage {
  FollowerSets followerSets;
  SlidingWindow slidingWindow;
  FollowerCodes followerCodes;

  UnreduceState State() { return {&followerSets, &slidingWindow, &followerCodes}; }
};

// Follower sets from set 255 down to set 0: a 6-bit count, then that many 8-bit followers.
// Every slot starts at 0 for the entry; a count above 32 keeps the first 32 followers and
// reads past the others, so the bit stream stays in step with the data. False when the data
// ends among them.
template <UnreduceIo Io>
bool ReadFollowerSets(FollowerSets& sets, Io& io) {
  std::memset(static_cast<void*>(&sets), 0, sizeof sets);
  for (int set = 255; set >= 0; --set) {
    FollowerSet& s = sets.set[set];
    const std::int16_t count = io.ReadBits(6);
    if (count < 0) return false;
    s.count = static_cast<std::uint16_t>(count);
    for (std::uint16_t i = 0; i < s.count; ++i) {
      const std::int16_t follower = io.ReadBits(8);
      if (follower < 0) return false;
      if (i < kMaxFollowers) s.followers[i] = static_cast<std::uint8_t>(follower);
    }
  }
  return true;
}

// Expands one reduced entry until the entry's uncompressedSize bytes are out, or until the data
// ends: no byte is made up for data that is not there. The end test comes after each
// intermediate byte; a back copy stops at uncompressedSize, so no more than that is ever put.
// A Method() outside 2..5 decodes nothing.
template <UnreduceIo Io>
void UnreduceData(UnreduceState& state, Io& io) {
  const std::uint16_t method = io.Method();
  if (method < kReduced1Method || method > kReduced4Method) return;
  const int factor = method - 1;
  const std::int64_t size = io.UncompressedSize();

  FollowerSet* const sets = state.followerSets->set;
  if (!ReadFollowerSets(*state.followerSets, io)) return;

  // ResetWindow.
  std::uint8_t* const window = state.slidingWindow->byte;
  std::memset(window, 0, kWindowSize);
  unsigned windowPos = 0;
  std::uint8_t lastChar = 0;
  // The bytes the entry may still take are those up to `limit` in this round of the window
  // (windowPos <= limit <= kWindowSize) and roomBeyond after it, so that one compare a byte
  // tells both when the window is full and when the entry is.
  const auto roundOf = [](std::int64_t bytes) {
    return static_cast<unsigned>(bytes < kWindowSize ? bytes : kWindowSize);
  };
  unsigned limit = size > 0 ? roundOf(size) : 0;
  std::int64_t roomBeyond = size > 0 ? size - limit : 0;
  const auto room = [&] { return (limit - windowPos) + roomBeyond; };

  // The bytes go into the window only, and out from it a block at a time: the whole window
  // when it is full, and what it holds at the end. The window starts each round at its slot 0.
  auto putWindowByte = [&](std::uint8_t b) {
    window[windowPos] = b;
    ++windowPos;
    if (windowPos == limit) [[unlikely]] {
      if (windowPos == kWindowSize) {
        io.PutBytes(window, kWindowSize);
        windowPos = 0;
        limit = roundOf(roomBeyond);
        roomBeyond -= limit;
      }
    }
  };

  // Bits of each set's follower index; 0 for an empty set, whose bytes are all literals.
  std::uint8_t indexBits[256];
  for (int i = 0; i < 256; ++i) {
    indexBits[i] = sets[i].count == 0 ? 0 : FollowerIndexBits(sets[i].count);
  }
  // Every index the bits can give, those beyond the set's slots too (damaged data): a slot the
  // data did not give, and an index from 32 up, give 0.
  std::uint16_t(*const codes)[64] = state.followerCodes->code;
  for (int i = 0; i < 256; ++i) {
    const unsigned indices = indexBits[i] == 0 ? 0u : 1u << indexBits[i];
    for (unsigned v = 0; v < indices; ++v) {
      const std::uint8_t f = v < kMaxFollowers ? sets[i].followers[v] : 0;
      codes[i][v] = static_cast<std::uint16_t>(f | indexBits[f] << 8);
    }
  }

  // One intermediate byte: a literal, or a follower of the byte before. A set that is not
  // empty gives a flag bit first: 1 for a literal, 0 for an index. -1 when the data ends.
  // bits: the index bits of lastChar's set.
  unsigned bits = indexBits[0];
  auto next = [&]() -> int {
    std::uint8_t c;
    if (bits == 0) {
      const std::int16_t literal = io.ReadBits(8);
      if (literal < 0) return -1;
      c = static_cast<std::uint8_t>(literal);
      bits = indexBits[c];
    } else {
      const std::int32_t field = io.ReadFlagged(8, static_cast<std::uint8_t>(bits));
      if (field < 0) return -1;
      const auto value = static_cast<unsigned>(field >> 1);
      if ((field & 1) != 0) {
        c = static_cast<std::uint8_t>(value);
        bits = indexBits[c];
      } else {
        const unsigned code = codes[lastChar][value];
        c = static_cast<std::uint8_t>(code);
        bits = code >> 8;
      }
    }
    lastChar = c;
    return c;
  };

  // The end test comes after each intermediate byte, so an entry that may take no byte still
  // reads one.
  if (size <= 0) {
    next();
    return;
  }
  // ExpandByte. A DLE sequence is read through here, its state being where the loop is in it:
  // the output does not grow within one, so the end test between its bytes always passes.
  while (windowPos != limit) {
    const int c = next();
    if (c < 0) break;
    if (c != kDle) [[likely]] {
      putWindowByte(static_cast<std::uint8_t>(c));
      continue;
    }
    const int lengthByte = next();
    if (lengthByte < 0) break;
    if (lengthByte == 0) {
      putWindowByte(kDle);
      continue;
    }
    std::uint16_t copyLength = LengthOf(static_cast<std::uint8_t>(lengthByte), factor);
    if (StateAfterLength(copyLength, factor)) {
      const int extra = next();
      if (extra < 0) break;
      copyLength = static_cast<std::uint16_t>(copyLength + extra);
    }
    const int distanceByte = next();
    if (distanceByte < 0) break;
    const unsigned distance = CopyDistance(static_cast<std::uint8_t>(lengthByte),
                                           static_cast<std::uint8_t>(distanceByte), factor);
    unsigned source = (windowPos - distance) & (kWindowSize - 1u);
    // A copy that reaches the entry's end stops there.
    const std::int64_t length = copyLength + 3;
    const std::int64_t left = room();
    const auto count = static_cast<unsigned>(length < left ? length : left);
    // Each byte is read after the one before it was written: a distance shorter than the length
    // repeats the recent bytes. Where the copy stays within this round of the window, before
    // its end and the entry's, that is done in blocks as long as the distance allows (a fill
    // for distance 1), and never a byte past the copy's end: those bytes are the earlier
    // round's, which a later copy may still read. Otherwise byte by byte.
    if (source + count <= kWindowSize && windowPos + count < limit) [[likely]] {
      std::uint8_t* const to = window + windowPos;
      const std::uint8_t* const from = window + source;
      if (distance >= count) {
        // Apart, or (a distance reaching into the earlier round) read ahead of the writes.
        std::memmove(to, from, count);
      } else if (distance == 1) {
        std::memset(to, *from, count);
      } else if (distance >= 8) {
        const unsigned block = distance >= 16 ? 16u : 8u;
        unsigned i = 0;
        for (; i + block <= count; i += block) std::memcpy(to + i, from + i, block);
        std::memcpy(to + i, from + i, count - i);  // fewer than the distance: apart
      } else {
        for (unsigned i = 0; i < count; ++i) to[i] = from[i];
      }
      windowPos += count;
      continue;
    }
    for (unsigned k = 0; k < count; ++k) {
      putWindowByte(window[source]);
      source = (source + 1u) & (kWindowSize - 1u);
    }
  }
  io.PutBytes(window, windowPos);
}

}  // namespace vyx

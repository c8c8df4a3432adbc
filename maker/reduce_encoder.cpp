#include "maker/reduce_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <memory>

#include "extractor/expand/reduce_format.h"
#include "maker/bit_writer.h"

namespace vyxa {
namespace {

using vyx::kDle;
using vyx::kMaxFollowers;
using vyx::kWindowSize;

constexpr std::size_t kMinCopy = 3;
constexpr int kHashBits = 15;
constexpr int kMaxChain = 512;           // candidates looked at per position
constexpr std::size_t kNiceLength = 96;  // a match this long is taken without weighing others
constexpr int kPasses = 3;

std::size_t MaxDistance(int factor) {
  return std::size_t{256} << factor;
}
std::size_t MaxCopy(int factor) {
  return std::size_t{vyx::lengthMask[factor]} + 255 + kMinCopy;
}

// Bits to code byte b after byte p, per the follower sets in use.
using CostTable = std::array<std::array<std::uint8_t, 256>, 256>;

struct FollowerChoice {
  std::uint8_t count = 0;
  std::array<std::uint8_t, kMaxFollowers> followers{};
};
using FollowerSets = std::array<FollowerChoice, 256>;

// Hash chains over the window. Positions are indexes into the zero-prefixed buffer, so a copy
// may reach back before the first byte: the decoder's window starts zeroed.
class MatchFinder {
 public:
  MatchFinder(const std::vector<std::uint8_t>& buf) : buf_(buf) { head_.fill(-1); }

  void Insert(std::size_t pos) {
    if (pos + 2 >= buf_.size()) return;
    const std::uint32_t h = Hash(pos);
    prev_[pos & (kWindowSize - 1)] = head_[h];
    head_[h] = static_cast<std::int32_t>(pos);
  }

  struct Match {
    std::uint16_t length;
    std::uint16_t distance;
  };

  // Matches at pos, each longer than the one before, each at the nearest distance found for
  // its length. Returns how many were stored.
  std::size_t Find(std::size_t pos, std::size_t maxDist, std::size_t maxLen, Match* out) const {
    if (pos + 2 >= buf_.size()) return 0;
    maxLen = std::min(maxLen, buf_.size() - pos);
    std::size_t found = 0;
    std::size_t best = kMinCopy - 1;
    const std::uint8_t* here = &buf_[pos];
    std::int32_t cand = head_[Hash(pos)];
    for (int chain = 0; cand >= 0 && chain < kMaxChain; ++chain) {
      const std::size_t p = static_cast<std::size_t>(cand);
      const std::size_t dist = pos - p;
      if (dist > maxDist) break;
      const std::uint8_t* there = &buf_[p];
      if (there[best] == here[best]) {
        std::size_t len = 0;
        while (len < maxLen && there[len] == here[len]) ++len;
        if (len > best) {
          best = len;
          out[found++] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)};
          if (len == maxLen) break;
        }
      }
      cand = prev_[p & (kWindowSize - 1)];
    }
    return found;
  }

 private:
  std::uint32_t Hash(std::size_t pos) const {
    const std::uint32_t v = buf_[pos] | (buf_[pos + 1] << 8) | (buf_[pos + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  const std::vector<std::uint8_t>& buf_;
  std::array<std::int32_t, 1u << kHashBits> head_;
  std::array<std::int32_t, kWindowSize> prev_{};
};

// The DLE bytes of a copy: 144, the length byte (length bits and the distance's high bits),
// an extra length byte when the length bits equal the mask, and the distance's low byte.
struct CopyBytes {
  std::uint8_t v;
  std::uint8_t extra;
  std::uint8_t w;
  bool hasExtra;
};

CopyBytes MakeCopy(std::size_t length, std::size_t distance, int factor) {
  const std::size_t mask = vyx::lengthMask[factor];
  const std::size_t high = (distance - 1) >> 8;
  CopyBytes c{};
  c.w = static_cast<std::uint8_t>((distance - 1) & 0xFF);
  const std::size_t lenBits = length - kMinCopy;
  if (lenBits < mask) {
    c.v = static_cast<std::uint8_t>((high << (8 - factor)) | lenBits);
  } else {
    c.v = static_cast<std::uint8_t>((high << (8 - factor)) | mask);
    c.extra = static_cast<std::uint8_t>(lenBits - mask);
    c.hasExtra = true;
  }
  return c;
}

// A length byte of 0 would read as a literal 144: length 3 at distances up to 256.
bool CopyAllowed(std::size_t length, std::size_t distance) {
  return length > kMinCopy || distance > 256;
}

void AppendCopy(std::vector<std::uint8_t>& out, std::size_t length, std::size_t distance,
                int factor) {
  const CopyBytes c = MakeCopy(length, distance, factor);
  out.push_back(kDle);
  out.push_back(c.v);
  if (c.hasExtra) out.push_back(c.extra);
  out.push_back(c.w);
}

// One parse: the cheapest token sequence under the cost table, found by a forward pass that
// keeps for each position the cheapest way there and the intermediate byte it ends with.
std::vector<std::uint8_t> Parse(std::span<const std::uint8_t> data, int factor,
                                const CostTable& cost) {
  const std::size_t n = data.size();
  const std::size_t maxDist = MaxDistance(factor);
  const std::size_t maxLen = MaxCopy(factor);
  std::vector<std::uint8_t> buf(kWindowSize + n, 0);
  std::copy(data.begin(), data.end(), buf.begin() + kWindowSize);
  auto finder = std::make_unique<MatchFinder>(buf);
  for (std::size_t p = kWindowSize - maxDist; p < kWindowSize; ++p) finder->Insert(p);

  constexpr std::uint32_t kInf = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> best(n + 1, kInf);
  std::vector<std::uint8_t> lastByte(n + 1, 0);
  std::vector<std::uint16_t> tokenLen(n + 1, 0);  // 1: literal
  std::vector<std::uint16_t> tokenDist(n + 1, 0);
  best[0] = 0;
  std::vector<MatchFinder::Match> matches(maxLen + 1);

  auto relax = [&](std::size_t to, std::uint32_t c, std::uint8_t last, std::size_t len,
                   std::size_t dist) {
    if (c < best[to]) {
      best[to] = c;
      lastByte[to] = last;
      tokenLen[to] = static_cast<std::uint16_t>(len);
      tokenDist[to] = static_cast<std::uint16_t>(dist);
    }
  };

  std::size_t i = 0;
  while (i < n) {
    const std::size_t pos = kWindowSize + i;
    const std::uint32_t here = best[i];
    const std::uint8_t lb = lastByte[i];
    const std::uint8_t b = data[i];
    if (b == kDle) {
      relax(i + 1, here + cost[lb][kDle] + cost[kDle][0], 0, 1, 0);
    } else {
      relax(i + 1, here + cost[lb][b], b, 1, 0);
    }
    const std::size_t found = finder->Find(pos, maxDist, std::min(maxLen, n - i), matches.data());
    finder->Insert(pos);
    if (found == 0) {
      ++i;
      continue;
    }
    const std::uint32_t dleCost = here + cost[lb][kDle];
    auto copyCost = [&](std::size_t len, std::size_t dist) {
      const CopyBytes c = MakeCopy(len, dist, factor);
      std::uint32_t total = dleCost + cost[kDle][c.v];
      total += c.hasExtra ? cost[c.v][c.extra] + cost[c.extra][c.w] : cost[c.v][c.w];
      return std::pair<std::uint32_t, std::uint8_t>(total, c.w);
    };
    const MatchFinder::Match longest = matches[found - 1];
    if (longest.length >= kNiceLength) {
      // Long matches are taken whole; weighing every shorter length there buys nothing.
      const auto [c, w] = copyCost(longest.length, longest.distance);
      relax(i + longest.length, c, w, longest.length, longest.distance);
      for (std::size_t k = 1; k < longest.length; ++k) finder->Insert(pos + k);
      i += longest.length;
      continue;
    }
    std::size_t len = kMinCopy;
    for (std::size_t m = 0; m < found; ++m) {
      for (; len <= matches[m].length; ++len) {
        if (!CopyAllowed(len, matches[m].distance)) continue;
        const auto [c, w] = copyCost(len, matches[m].distance);
        relax(i + len, c, w, len, matches[m].distance);
      }
    }
    ++i;
  }

  // Walk back, then write the tokens forwards.
  std::vector<std::size_t> ends;
  for (std::size_t at = n; at > 0; at -= tokenLen[at]) ends.push_back(at);
  std::vector<std::uint8_t> out;
  out.reserve(n + n / 8 + 1);
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    const std::size_t end = *it;
    const std::size_t len = tokenLen[end];
    if (len == 1) {
      const std::uint8_t b = data[end - 1];
      out.push_back(b);
      if (b == kDle) out.push_back(0);
    } else {
      AppendCopy(out, len, tokenDist[end], factor);
    }
  }
  // An empty entry still gets one intermediate byte before the decoder's first end test;
  // a lone DLE writes nothing.
  if (out.empty()) out.push_back(kDle);
  return out;
}

FollowerSets ChooseFollowerSets(const std::vector<std::uint8_t>& stream) {
  auto counts = std::make_unique<std::array<std::array<std::uint32_t, 256>, 256>>();
  for (auto& row : *counts) row.fill(0);
  std::uint8_t last = 0;
  for (const std::uint8_t b : stream) {
    ++(*counts)[last][b];
    last = b;
  }
  FollowerSets sets{};
  std::array<std::uint8_t, 256> order;
  for (std::size_t p = 0; p < 256; ++p) {
    const auto& row = (*counts)[p];
    std::uint64_t total = 0;
    for (const std::uint32_t c : row) total += c;
    if (total == 0) continue;
    for (std::size_t b = 0; b < 256; ++b) order[b] = static_cast<std::uint8_t>(b);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint8_t x, std::uint8_t y) { return row[x] > row[y]; });
    // Cost of a set of the k most frequent followers: its header, then every byte after p.
    std::uint64_t bestCost = 8 * total;
    std::size_t bestCount = 0;
    std::uint64_t inSet = 0;
    for (std::size_t k = 1; k <= kMaxFollowers; ++k) {
      if (row[order[k - 1]] == 0) break;
      inSet += row[order[k - 1]];
      const std::uint64_t c = 8 * k +
                              inSet * (1 + vyx::FollowerIndexBits(static_cast<std::uint16_t>(k))) +
                              (total - inSet) * 9;
      if (c < bestCost) {
        bestCost = c;
        bestCount = k;
      }
    }
    sets[p].count = static_cast<std::uint8_t>(bestCount);
    for (std::size_t k = 0; k < bestCount; ++k) sets[p].followers[k] = order[k];
  }
  return sets;
}

CostTable CostsOf(const FollowerSets& sets) {
  CostTable cost;
  for (std::size_t p = 0; p < 256; ++p) {
    const FollowerChoice& s = sets[p];
    if (s.count == 0) {
      cost[p].fill(8);
      continue;
    }
    cost[p].fill(9);
    const auto inSet = static_cast<std::uint8_t>(1 + vyx::FollowerIndexBits(s.count));
    for (std::size_t k = 0; k < s.count; ++k) cost[p][s.followers[k]] = inSet;
  }
  return cost;
}

std::vector<std::uint8_t> EmitReduced(const FollowerSets& sets,
                                      const std::vector<std::uint8_t>& stream) {
  BitWriter bits;
  // Sets go from 255 down to 0, each a 6-bit count and 8-bit followers.
  for (std::size_t p = 256; p-- > 0;) {
    bits.Put(sets[p].count, 6);
    for (std::size_t k = 0; k < sets[p].count; ++k) bits.Put(sets[p].followers[k], 8);
  }
  auto index = std::make_unique<std::array<std::array<std::int16_t, 256>, 256>>();
  for (std::size_t p = 0; p < 256; ++p) {
    (*index)[p].fill(-1);
    for (std::size_t k = 0; k < sets[p].count; ++k) {
      (*index)[p][sets[p].followers[k]] = static_cast<std::int16_t>(k);
    }
  }
  std::uint8_t last = 0;
  for (const std::uint8_t b : stream) {
    const FollowerChoice& s = sets[last];
    if (s.count == 0) {
      bits.Put(b, 8);
    } else if (const std::int16_t k = (*index)[last][b]; k >= 0) {
      bits.Put(0, 1);
      bits.Put(static_cast<std::uint32_t>(k), vyx::FollowerIndexBits(s.count));
    } else {
      bits.Put(1, 1);
      bits.Put(b, 8);
    }
    last = b;
  }
  return bits.Finish();
}

struct Reduced {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> bytes;
};

Reduced ReduceBest(std::span<const std::uint8_t> data, int factor) {
  CostTable cost;
  for (auto& row : cost) row.fill(8);
  Reduced best;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::vector<std::uint8_t> stream = Parse(data, factor, cost);
    const FollowerSets sets = ChooseFollowerSets(stream);
    std::vector<std::uint8_t> bytes = EmitReduced(sets, stream);
    if (pass == 0 || bytes.size() < best.bytes.size()) {
      best.stream = std::move(stream);
      best.bytes = std::move(bytes);
    }
    cost = CostsOf(sets);
  }
  return best;
}

}  // namespace

std::vector<std::uint8_t> Reduce(std::span<const std::uint8_t> data, int factor) {
  return ReduceBest(data, factor).bytes;
}

std::vector<std::uint8_t> ReduceIntermediate(std::span<const std::uint8_t> data, int factor) {
  return ReduceBest(data, factor).stream;
}

}  // namespace vyxa

#include "maker/reduce_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace vyxa {
namespace {

using vyx::kDle;
using vyx::kMaxFollowers;
using vyx::kWindowSize;
using Parse = ReduceSettings::Parse;

constexpr std::size_t kMinCopy = 3;
constexpr int kHashBits = 15;
// The parse goes block by block: the optimal parse's tables cover one block (9 bytes a
// position), and no copy reaches past a block's end.
constexpr std::size_t kParseBlock = std::size_t{1} << 17;
constexpr std::size_t kStreamBlock = std::size_t{1} << 16;
constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();

std::size_t MaxDistance(int factor) {
  return std::size_t{256} << factor;
}
std::size_t MaxCopy(int factor) {
  return std::size_t{vyx::lengthMask[factor]} + 255 + kMinCopy;
}

// Bits to code byte b after byte p, per the follower sets in use.
using CostTable = std::array<std::array<std::uint8_t, 256>, 256>;

// Hash chains over the window. Positions count from the start of the zeros that stand before
// the input in the decoder's window (it starts zeroed), so a copy may reach back into them.
class MatchFinder {
 public:
  struct Match {
    std::uint16_t length;
    std::uint16_t distance;
  };

  // Starts over on window; first: the first position that joins the chains.
  void Reset(const InputWindow& window, std::uint64_t first) {
    window_ = &window;
    inserted_ = first;
    head_.fill(kNoPosition);
  }

  // Every position below limit joins the chains (those whose three bytes are there yet).
  void InsertUpTo(std::uint64_t limit) {
    const std::uint64_t end = std::min(limit, window_->end() >= 2 ? window_->end() - 2 : 0);
    for (; inserted_ < end; ++inserted_) {
      const std::uint32_t h = Hash(window_->At(inserted_));
      prev_[inserted_ & (kWindowSize - 1)] = head_[h];
      head_[h] = static_cast<std::uint32_t>(inserted_);
    }
  }
  std::uint64_t inserted() const { return inserted_; }

  // Matches at pos of up to maxLen bytes, each longer than the one before, each at the nearest
  // distance found for its length; the search ends at the first of stopAt bytes or more.
  // Returns how many were stored.
  std::size_t Find(std::uint64_t pos, std::size_t maxDist, std::size_t maxLen, std::size_t stopAt,
                   int chainLimit, Match* out) const {
    if (maxLen < kMinCopy) return 0;
    std::size_t found = 0;
    std::size_t best = kMinCopy - 1;
    const std::uint8_t* here = window_->At(pos);
    std::uint32_t cand = head_[Hash(here)];
    for (int chain = 0; cand != kNoPosition && chain < chainLimit; ++chain) {
      const std::uint64_t dist = pos - cand;
      if (dist > maxDist) break;
      const std::uint8_t* there = window_->At(cand);
      if (there[best] == here[best]) {
        std::size_t len = 0;
        while (len < maxLen && there[len] == here[len]) ++len;
        if (len > best) {
          best = len;
          out[found++] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)};
          if (len >= stopAt || len == maxLen) break;
        }
      }
      cand = prev_[cand & (kWindowSize - 1)];
    }
    return found;
  }

 private:
  static std::uint32_t Hash(const std::uint8_t* p) {
    const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  const InputWindow* window_ = nullptr;
  std::uint64_t inserted_ = 0;
  std::array<std::uint32_t, 1u << kHashBits> head_;
  std::array<std::uint32_t, kWindowSize> prev_{};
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

// The intermediate stream as it is made: its byte pairs counted, its bytes kept aside.
class StreamRecorder {
 public:
  StreamRecorder(PairCounts& counts, PairsSeen& seen, SpillBuffer& spill)
      : counts_(counts), seen_(seen), spill_(spill) {
    block_.reserve(kStreamBlock);
  }

  void Put(std::uint8_t b) {
    ++counts_[last_][b];
    seen_[last_][b >> 6] |= std::uint64_t{1} << (b & 63u);
    last_ = b;
    block_.push_back(b);
    if (block_.size() == kStreamBlock) Flush();
  }
  void Literal(std::uint8_t b) {
    Put(b);
    if (b == kDle) Put(0);
  }
  void Copy(std::size_t length, std::size_t distance, int factor) {
    const CopyBytes c = MakeCopy(length, distance, factor);
    Put(kDle);
    Put(c.v);
    if (c.hasExtra) Put(c.extra);
    Put(c.w);
  }
  bool Finish() {
    // An empty entry still gets one intermediate byte before the decoder's first end test;
    // a lone DLE writes nothing.
    if (length_ + block_.size() == 0) Put(kDle);
    Flush();
    return ok_;
  }
  std::uint8_t last() const { return last_; }

 private:
  void Flush() {
    ok_ = ok_ && spill_.Write(block_);
    length_ += block_.size();
    block_.clear();
  }

  PairCounts& counts_;
  PairsSeen& seen_;
  SpillBuffer& spill_;
  std::vector<std::uint8_t> block_;
  std::uint64_t length_ = 0;
  std::uint8_t last_ = 0;
  bool ok_ = true;
};

}  // namespace

struct ReduceScratch {
  PairCounts counts{};  // zero wherever seen has no bit
  PairsSeen seen{};
  CostTable cost;
  MatchFinder finder;
  std::vector<std::uint8_t> window;
  std::array<std::array<std::int16_t, 256>, 256> index;  // -1 outside the sets in use

  ReduceScratch() {
    for (auto& row : index) row.fill(-1);
  }
  // Every count back to zero, at the cost of the pairs there were.
  void ClearCounts() {
    for (std::size_t p = 0; p < 256; ++p) {
      for (std::size_t w = 0; w < 4; ++w) {
        for (std::uint64_t bits = seen[p][w]; bits != 0; bits &= bits - 1) {
          counts[p][w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))] = 0;
        }
        seen[p][w] = 0;
      }
    }
  }
};

void ReduceScratchDeleter::operator()(ReduceScratch* s) const {
  delete s;
}

ReduceScratchPtr MakeReduceScratch() {
  return ReduceScratchPtr(new ReduceScratch);
}

namespace {

// One parse of the whole input into the recorder, block by block.
class Parser {
 public:
  Parser(InputPass& in, int factor, const ReduceSettings& settings, const CostTable& cost,
         StreamRecorder& out, ReduceScratch& scratch)
      : window_(in, scratch.window, kWindowSize, kParseBlock, kWindowSize),
        finder_(&scratch.finder),
        factor_(factor),
        settings_(settings),
        cost_(cost),
        out_(out),
        maxDist_(MaxDistance(factor)),
        maxLen_(MaxCopy(factor)),
        matches_(MaxCopy(factor) + 1) {
    // The zeros before the input that a copy may reach.
    finder_->Reset(window_, kWindowSize - MaxDistance(factor));
  }

  void Run() {
    std::uint64_t start = kWindowSize;
    for (;;) {
      const std::uint64_t end =
          std::min<std::uint64_t>(window_.Fill(start, kParseBlock), start + kParseBlock);
      if (end <= start) return;
      if (settings_.parse == Parse::kOptimal) {
        OptimalBlock(start, end);
      } else {
        GreedyBlock(start, end);
      }
      start = end;
    }
  }

 private:
  std::size_t FindAt(std::uint64_t pos, std::uint64_t end, std::size_t stopAt) {
    finder_->InsertUpTo(pos);
    const std::size_t maxLen =
        static_cast<std::size_t>(std::min<std::uint64_t>(maxLen_, end - pos));
    return finder_->Find(pos, maxDist_, maxLen, stopAt, settings_.chain, matches_.data());
  }

  std::uint32_t LiteralCost(std::uint8_t last, std::uint8_t b) const {
    return b == kDle ? cost_[last][kDle] + cost_[kDle][0] : cost_[last][b];
  }

  // The copy's bits after last, and the intermediate byte it ends with.
  std::pair<std::uint32_t, std::uint8_t> CopyCost(std::uint8_t last, std::size_t len,
                                                  std::size_t dist) const {
    const CopyBytes c = MakeCopy(len, dist, factor_);
    std::uint32_t total = cost_[last][kDle] + cost_[kDle][c.v];
    total += c.hasExtra ? cost_[c.v][c.extra] + cost_[c.extra][c.w] : cost_[c.v][c.w];
    return {total, c.w};
  }

  // Whether the copy costs fewer bits than its bytes as literals.
  bool CopyPays(const std::uint8_t* bytes, std::size_t len, std::size_t dist) const {
    if (!CopyAllowed(len, dist)) return false;
    const std::uint8_t last = out_.last();
    const std::uint32_t copy = CopyCost(last, len, dist).first;
    std::uint32_t literals = 0;
    std::uint8_t prev = last;
    for (std::size_t k = 0; k < len && literals <= copy; ++k) {
      literals += LiteralCost(prev, bytes[k]);
      prev = bytes[k] == kDle ? 0 : bytes[k];
    }
    return copy < literals;
  }

  // The longest match at pos, or length 0.
  MatchFinder::Match LongestAt(std::uint64_t pos, std::uint64_t end) {
    const std::size_t found = FindAt(pos, end, settings_.niceLength);
    return found == 0 ? MatchFinder::Match{0, 0} : matches_[found - 1];
  }

  void GreedyBlock(std::uint64_t pos, std::uint64_t end) {
    MatchFinder::Match match = LongestAt(pos, end);
    while (pos < end) {
      const std::uint8_t* here = window_.At(pos);
      if (match.length == 0 || !CopyPays(here, match.length, match.distance)) {
        out_.Literal(*here);
        ++pos;
        if (pos < end) match = LongestAt(pos, end);
        continue;
      }
      if (settings_.parse == Parse::kLazy && match.length < settings_.niceLength && pos + 1 < end) {
        const MatchFinder::Match next = LongestAt(pos + 1, end);
        if (next.length > match.length) {
          out_.Literal(*here);
          ++pos;
          match = next;
          continue;
        }
      }
      out_.Copy(match.length, match.distance, factor_);
      pos += match.length;
      if (pos < end) match = LongestAt(pos, end);
    }
  }

  // The cheapest token sequence through the block under the cost table, found by a forward
  // pass that keeps for each position the cheapest way there and the intermediate byte it
  // ends with. Costs count from the block's start, so they stay small whatever the input.
  void OptimalBlock(std::uint64_t start, std::uint64_t end) {
    const auto n = static_cast<std::size_t>(end - start);
    constexpr std::uint32_t kInf = std::numeric_limits<std::uint32_t>::max();
    best_.assign(n + 1, kInf);
    lastByte_.assign(n + 1, 0);
    tokenLen_.assign(n + 1, 0);  // 1: literal
    tokenDist_.assign(n + 1, 0);
    best_[0] = 0;
    lastByte_[0] = out_.last();

    auto relax = [&](std::size_t to, std::uint32_t c, std::uint8_t last, std::size_t len,
                     std::size_t dist) {
      if (c < best_[to]) {
        best_[to] = c;
        lastByte_[to] = last;
        tokenLen_[to] = static_cast<std::uint16_t>(len);
        tokenDist_[to] = static_cast<std::uint16_t>(dist);
      }
    };

    std::size_t i = 0;
    while (i < n) {
      const std::uint64_t pos = start + i;
      const std::uint32_t here = best_[i];
      const std::uint8_t lb = lastByte_[i];
      const std::uint8_t b = *window_.At(pos);
      relax(i + 1, here + LiteralCost(lb, b), b == kDle ? 0 : b, 1, 0);
      const std::size_t found = FindAt(pos, end, maxLen_);
      if (found == 0) {
        ++i;
        continue;
      }
      const MatchFinder::Match longest = matches_[found - 1];
      if (longest.length >= settings_.niceLength) {
        // Long matches are taken whole; weighing every shorter length there buys nothing.
        const auto [c, w] = CopyCost(lb, longest.length, longest.distance);
        relax(i + longest.length, here + c, w, longest.length, longest.distance);
        i += longest.length;
        continue;
      }
      std::size_t len = kMinCopy;
      for (std::size_t m = 0; m < found; ++m) {
        for (; len <= matches_[m].length; ++len) {
          if (!CopyAllowed(len, matches_[m].distance)) continue;
          const auto [c, w] = CopyCost(lb, len, matches_[m].distance);
          relax(i + len, here + c, w, len, matches_[m].distance);
        }
      }
      ++i;
    }

    // Walk back, then write the tokens forwards.
    ends_.clear();
    for (std::size_t at = n; at > 0; at -= tokenLen_[at]) ends_.push_back(at);
    for (auto it = ends_.rbegin(); it != ends_.rend(); ++it) {
      const std::size_t tokenEnd = *it;
      const std::size_t len = tokenLen_[tokenEnd];
      if (len == 1) {
        out_.Literal(*window_.At(start + tokenEnd - 1));
      } else {
        out_.Copy(len, tokenDist_[tokenEnd], factor_);
      }
    }
  }

  InputWindow window_;
  MatchFinder* finder_;
  int factor_;
  const ReduceSettings& settings_;
  const CostTable& cost_;
  StreamRecorder& out_;
  std::size_t maxDist_;
  std::size_t maxLen_;
  std::vector<MatchFinder::Match> matches_;
  std::vector<std::uint32_t> best_;
  std::vector<std::uint8_t> lastByte_;
  std::vector<std::uint16_t> tokenLen_;
  std::vector<std::uint16_t> tokenDist_;
  std::vector<std::size_t> ends_;
};

void FillCosts(CostTable& cost, const FollowerSets& sets) {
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
}

// The sets (from 255 down to 0, each a 6-bit count and 8-bit followers), then the stream.
bool EmitReduced(const FollowerSets& sets, SpillBuffer& stream, EncoderOutput& out,
                 std::array<std::array<std::int16_t, 256>, 256>& index) {
  for (std::size_t p = 256; p-- > 0;) {
    out.Put(sets[p].count, 6);
    for (std::size_t k = 0; k < sets[p].count; ++k) out.Put(sets[p].followers[k], 8);
  }
  // The index holds -1 but for the sets in use, and is left so again.
  auto mark = [&](bool on) {
    for (std::size_t p = 0; p < 256; ++p) {
      for (std::size_t k = 0; k < sets[p].count; ++k) {
        index[p][sets[p].followers[k]] = on ? static_cast<std::int16_t>(k) : std::int16_t{-1};
      }
    }
  };
  mark(true);
  std::uint8_t last = 0;
  // Each byte's code (8 bits, or a flag and 1 + its set's index bits, or a flag and 8 bits)
  // gathered here and handed out 24 bits at a time: the same bits in the same order.
  std::array<std::uint8_t, 256> inSetBits;
  for (std::size_t p = 0; p < 256; ++p) {
    inSetBits[p] = static_cast<std::uint8_t>(1 + vyx::FollowerIndexBits(sets[p].count));
  }
  std::uint64_t acc = 0;
  unsigned used = 0;
  const bool ok = stream.ReadBack([&](std::span<const std::uint8_t> block) {
    for (const std::uint8_t b : block) {
      if (sets[last].count == 0) {
        acc |= std::uint64_t{b} << used;
        used += 8;
      } else if (const std::int16_t k = index[last][b]; k >= 0) {
        // A zero flag bit, then the index.
        acc |= std::uint64_t{static_cast<std::uint32_t>(k) << 1} << used;
        used += inSetBits[last];
      } else {
        acc |= std::uint64_t{1u | std::uint32_t{b} << 1} << used;
        used += 9;
      }
      if (used >= 24) {
        out.Put(static_cast<std::uint32_t>(acc), 24);
        acc >>= 24;
        used -= 24;
      }
      last = b;
    }
    return !out.failed();
  });
  if (ok && used > 0) out.Put(static_cast<std::uint32_t>(acc), used);
  mark(false);
  return ok;
}

}  // namespace

namespace {

// The bytes b of pairs (p, b) whose count may not be zero, in rising order: all of them, or
// those seen marks.
template <class Visit>
void ForEachPair(const PairsSeen* seen, std::size_t p, Visit visit) {
  if (seen == nullptr) {
    for (std::size_t b = 0; b < 256; ++b) visit(b);
    return;
  }
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::uint64_t bits = (*seen)[p][w]; bits != 0; bits &= bits - 1) {
      visit(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
    }
  }
}

}  // namespace

FollowerSets ChooseFollowerSets(const PairCounts& counts, const PairsSeen* seenPairs) {
  FollowerSets sets{};
  std::array<std::uint8_t, 256> order;
  std::array<std::uint64_t, 256> keys;
  for (std::size_t p = 0; p < 256; ++p) {
    const auto& row = counts[p];
    // The bytes that follow p at all, the most frequent first (the lower byte first among
    // equals); only the first 32 can be in a set.
    std::uint64_t total = 0;
    std::size_t seen = 0;
    ForEachPair(seenPairs, p, [&](std::size_t b) {
      if (row[b] == 0) return;
      total += row[b];
      order[seen++] = static_cast<std::uint8_t>(b);
    });
    if (seen == 0) continue;
    const std::size_t candidates = std::min<std::size_t>(seen, kMaxFollowers);
    // One number a follower, larger for a larger count and then for a lower byte (a count
    // stays below 2^33), so that the order is a plain sort of numbers.
    for (std::size_t i = 0; i < seen; ++i) keys[i] = row[order[i]] << 8 | (255u - order[i]);
    const auto first = keys.begin();
    const auto chosen = first + static_cast<std::ptrdiff_t>(candidates);
    if (seen > candidates) {
      std::nth_element(first, chosen, first + static_cast<std::ptrdiff_t>(seen), std::greater<>());
    }
    std::sort(first, chosen, std::greater<>());
    for (std::size_t i = 0; i < candidates; ++i) {
      order[i] = static_cast<std::uint8_t>(255u - (keys[i] & 0xFFu));
    }
    // Cost of a set of the k most frequent followers: its header, then every byte after p.
    std::uint64_t bestCost = 8 * total;
    std::size_t bestCount = 0;
    std::uint64_t inSet = 0;
    for (std::size_t k = 1; k <= candidates; ++k) {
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

std::uint64_t ReducedBits(const PairCounts& counts, const FollowerSets& sets,
                          const PairsSeen* seen) {
  std::uint64_t bits = 0;
  for (std::size_t p = 0; p < 256; ++p) {
    const FollowerChoice& s = sets[p];
    bits += 6 + 8 * std::uint64_t{s.count};
    std::uint64_t total = 0;
    ForEachPair(seen, p, [&](std::size_t b) { total += counts[p][b]; });
    if (s.count == 0) {
      bits += 8 * total;
      continue;
    }
    std::uint64_t inSet = 0;
    for (std::size_t k = 0; k < s.count; ++k) inSet += counts[p][s.followers[k]];
    bits += inSet * (1 + vyx::FollowerIndexBits(s.count)) + (total - inSet) * 9;
  }
  return bits;
}

bool Reduce(InputSource& input, int factor, const ReduceSettings& settings,
            const EncodeContext& context, EncoderOutput& out, InputRead& read, std::string& error,
            bool* temporaryFailed) {
  auto temporary = [&](const std::string& why) {
    error = "temporary file: " + why;
    if (temporaryFailed != nullptr) *temporaryFailed = true;
    return false;
  };
  ReduceScratchPtr own;
  ReduceScratch* scratch = context.scratch;
  if (scratch == nullptr) {
    own = MakeReduceScratch();
    scratch = own.get();
  }
  PairCounts* const counts = &scratch->counts;
  CostTable* const cost = &scratch->cost;
  for (auto& row : *cost) row.fill(8);
  SpillBuffer bestStream(context.spillDirectory);
  SpillBuffer stream(context.spillDirectory);
  FollowerSets bestSets{};
  std::uint64_t bestBits = 0;
  for (int parse = 0; parse < std::max(settings.parses, 1); ++parse) {
    scratch->ClearCounts();
    stream.Clear();
    InputPass pass(input, context.control);
    StreamRecorder recorder(*counts, scratch->seen, stream);
    Parser(pass, factor, settings, *cost, recorder, *scratch).Run();
    const bool recorded = recorder.Finish();
    if (pass.failed()) {
      error = pass.error();
      return false;
    }
    if (pass.stopped()) {
      error = kStopped;
      return false;
    }
    if (!recorded) return temporary(stream.error());
    const FollowerSets sets = ChooseFollowerSets(*counts, &scratch->seen);
    const std::uint64_t bits = ReducedBits(*counts, sets, &scratch->seen);
    if (parse == 0 || bits < bestBits) {
      bestBits = bits;
      bestSets = sets;
      std::swap(bestStream, stream);
      read = {pass.Crc(), pass.size()};
    }
    FillCosts(*cost, sets);
  }
  stream.Clear();
  if (!EmitReduced(bestSets, bestStream, out, scratch->index)) {
    if (!out.failed()) return temporary(bestStream.error());
    error = out.Error();
    return false;
  }
  return true;
}

std::vector<std::uint8_t> Reduce(std::span<const std::uint8_t> data, int factor,
                                 const ReduceSettings& settings) {
  InputSource source = InputSource::Memory(data);
  VectorSink sink;
  EncoderOutput out(sink, ~std::uint64_t{0});
  InputRead read;
  std::string error;
  Reduce(source, factor, settings, {}, out, read, error);
  out.Finish();
  return std::move(sink.bytes);
}

std::vector<std::uint8_t> ReduceIntermediate(std::span<const std::uint8_t> data, int factor,
                                             const ReduceSettings& settings) {
  // The stream that Reduce codes: the parse that its sets make smallest.
  InputSource source = InputSource::Memory(data);
  const ReduceScratchPtr scratch = MakeReduceScratch();
  PairCounts* const counts = &scratch->counts;
  CostTable* const cost = &scratch->cost;
  for (auto& row : *cost) row.fill(8);
  std::vector<std::uint8_t> best;
  std::uint64_t bestBits = 0;
  for (int parse = 0; parse < std::max(settings.parses, 1); ++parse) {
    scratch->ClearCounts();
    SpillBuffer stream("", ~std::size_t{0});
    InputPass pass(source, nullptr);
    StreamRecorder recorder(*counts, scratch->seen, stream);
    Parser(pass, factor, settings, *cost, recorder, *scratch).Run();
    recorder.Finish();
    const FollowerSets sets = ChooseFollowerSets(*counts, &scratch->seen);
    const std::uint64_t bits = ReducedBits(*counts, sets, &scratch->seen);
    if (parse == 0 || bits < bestBits) {
      bestBits = bits;
      best.clear();
      stream.ReadBack([&](std::span<const std::uint8_t> b) {
        best.insert(best.end(), b.begin(), b.end());
        return true;
      });
    }
    FillCosts(*cost, sets);
  }
  return best;
}

}  // namespace vyxa

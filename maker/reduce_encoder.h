// Reduce (methods 2 to 5, compression factors 1 to 4): an LZ77 parse over a 4096-byte window
// writes the DLE byte stream that the decoder expands, and follower sets chosen from that
// whole stream's byte pairs code its bytes. The stream is kept aside (in a spill buffer) while
// the sets are chosen; with more than one parse, each parse is priced by the sets of the one
// before, reads the input again, and the smallest result is kept.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extractor/expand/reduce_format.h"
#include "maker/encode_io.h"

namespace vyxa {

struct ReduceSettings {
  enum class Parse : std::uint8_t {
    kGreedy,   // the longest match wherever it pays
    kLazy,     // unless the next position has a longer one
    kOptimal,  // the cheapest way through each block, every length of every match weighed
  };
  Parse parse = Parse::kOptimal;
  int chain = 512;              // candidates looked at per position
  std::size_t niceLength = 96;  // a match this long is taken without weighing others
  int parses = 3;
};

// Every pair count of a stream of up to 2^32 bytes, which a 2 GiB entry can make (144 is
// written as two bytes).
using PairCounts = std::array<std::array<std::uint64_t, 256>, 256>;

struct FollowerChoice {
  std::uint8_t count = 0;
  std::array<std::uint8_t, vyx::kMaxFollowers> followers{};
};
using FollowerSets = std::array<FollowerChoice, 256>;

// Which pairs have a count: bit b % 64 of word b / 64 of row p for the pair (p, b). With it only
// the pairs a stream has are looked at, which on a small entry is a small part of the table.
using PairsSeen = std::array<std::array<std::uint64_t, 4>, 256>;

// For each byte, the set of followers that codes the bytes after it in the fewest bits. seen,
// when given, marks every pair whose count is not zero.
FollowerSets ChooseFollowerSets(const PairCounts& counts, const PairsSeen* seen = nullptr);
// Bits of the sets and of the stream whose pairs were counted, coded with them.
std::uint64_t ReducedBits(const PairCounts& counts, const FollowerSets& sets,
                          const PairsSeen* seen = nullptr);

// What a reduce keeps from one entry to the next, so that no entry pays for tables of its own:
// the pair counts (all zero between entries) and the pairs seen, the cost table, the match
// finder's chains, the window's buffer and the follower sets' index.
struct ReduceScratch;
struct ReduceScratchDeleter {
  void operator()(ReduceScratch* s) const;
};
using ReduceScratchPtr = std::unique_ptr<ReduceScratch, ReduceScratchDeleter>;
ReduceScratchPtr MakeReduceScratch();

// Reduces what input gives with factor 1..4 into out. The input is read once per parse: with
// more than one it must be rereadable. read: the CRC and size of the input the result codes.
// False with the reason in error (also when the job was told to stop); temporaryFailed, when
// given, is set when the stream kept aside could not be written or read back (a full disk),
// which is no fault of the input.
bool Reduce(InputSource& input, int factor, const ReduceSettings& settings,
            const EncodeContext& context, EncoderOutput& out, InputRead& read, std::string& error,
            bool* temporaryFailed = nullptr);

// In memory, for tests; the exhaustive settings unless told otherwise. The result decodes to
// exactly data.size() bytes and ends where the decoder stops reading.
std::vector<std::uint8_t> Reduce(std::span<const std::uint8_t> data, int factor,
                                 const ReduceSettings& settings = {});
// The intermediate (DLE) stream alone: literals, 144 0 for a literal 144, and 144 v [extra] w
// for copies.
std::vector<std::uint8_t> ReduceIntermediate(std::span<const std::uint8_t> data, int factor,
                                             const ReduceSettings& settings = {});

}  // namespace vyxa

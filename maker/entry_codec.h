// Compressing one file into an entry's data at a level, by one method or the best of them, and
// expanding an entry's data again with the extractor's own decoders (for tests and for the
// fuzz target). The input is read block by block, and no candidate holds its output whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "maker/encode_io.h"
#include "maker/reduce_encoder.h"
#include "maker/shrink_encoder.h"

namespace vyxa {

// What the user may ask for: one method, or every method with the smallest result kept.
// The first six are the method numbers of vyx::Method.
enum class MethodChoice { kStore, kShrink, kReduce1, kReduce2, kReduce3, kReduce4, kBest };

std::optional<MethodChoice> ParseMethodChoice(std::string_view name);

inline constexpr int kFastestLevel = 1;
inline constexpr int kDefaultLevel = 6;
inline constexpr int kSmallestLevel = 9;

// One way of encoding: a method (shrink or reduce) and how hard it tries.
struct Candidate {
  std::uint16_t method = 0;  // vyx::Method, never stored
  ShrinkOptions shrink;
  ReduceSettings reduce;
};

struct EncodingPlan {
  std::vector<Candidate> candidates;  // tried side by side
  bool store = false;                 // storing is a candidate too (and wins ties)
};

// What a method and a level try. Shrink at the smallest levels tries several dictionaries, best
// every method.
EncodingPlan PlanEncoding(MethodChoice choice, int level);
ReduceSettings ReduceSettingsFor(int level);

// Whether the plan reads its input more than once (a stream must then be spooled first).
bool ReadsInputAgain(const EncodingPlan& plan);

struct EntryEncoding {
  enum class Failure { kNone, kInput, kArchive };
  Failure failure = Failure::kNone;
  std::string error;
  std::uint16_t method = 0;
  InputRead read;             // the CRC and size of the data encoded
  std::uint64_t written = 0;  // bytes given to the archive
};

// Encodes input by the plan into archive: with one candidate straight into it, otherwise each
// candidate into a spill buffer of its own in spillDirectory, on threads side by side (as many
// at once as the machine has cores), and the smallest copied; ties go to the simpler method.
// progress is called on this thread about ten times a second with the bytes of input read
// by the slowest candidate (at most the input's size, where it is known ahead).
EntryEncoding EncodeEntry(InputSource& input, const EncodingPlan& plan,
                          const std::string& spillDirectory, ByteSink& archive,
                          const std::function<void(std::uint64_t)>& progress = {});

// In memory, for tests and tools: one method (the method number of vyx::Method) at a level
// (the smallest unless told otherwise), the smallest of its candidates.
std::vector<std::uint8_t> EncodeWithMethod(std::span<const std::uint8_t> data, std::uint16_t method,
                                           int level = kSmallestLevel);

enum class DecodeStatus {
  kOk,  // decoded; crc and size tell whether it is right
  kUnknownMethod,
  kBadData,  // the decoder met an untranslatable code, a stack overflow or a bad escape
};

struct DecodedEntry {
  DecodeStatus status = DecodeStatus::kOk;
  std::uint32_t crc = 0;             // archive CRC of the bytes produced
  std::uint64_t bytesOut = 0;        // bytes produced: never more than the size
  std::size_t bytesRead = 0;         // compressed bytes taken from the source, look-ahead included
  std::vector<std::uint8_t> output;  // filled only when asked for
};

// Expands an entry's data held in memory as the extractor does. keepOutput: also return the
// bytes.
DecodedEntry DecodeEntry(std::uint16_t method, std::span<const std::uint8_t> data,
                         std::uint32_t uncompressedSize, bool keepOutput);

const char* MethodName(std::uint16_t method);  // "stored", "shrunk", "reduced1".. or nullptr

}  // namespace vyxa

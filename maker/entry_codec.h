// Compressing one file's bytes into an entry's data, and expanding an entry's data again with
// the extractor's own decoders (for --test and for checking what was written).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vyxa {

// What the user may ask for: one method, or every method with the smallest result kept.
// The first six are the method numbers of vyx::Method.
enum class MethodChoice { kStore, kShrink, kReduce1, kReduce2, kReduce3, kReduce4, kBest };

std::optional<MethodChoice> ParseMethodChoice(std::string_view name);

struct EncodedEntry {
  std::uint16_t method = 0;  // vyx::Method
  std::vector<std::uint8_t> data;
};

// Compresses with one method (the method number of vyx::Method).
std::vector<std::uint8_t> EncodeWithMethod(std::span<const std::uint8_t> data,
                                           std::uint16_t method);

// With kBest every method is tried and the smallest kept; ties go to the simpler method.
// progress, when given, hears of each method before it is tried.
EncodedEntry EncodeEntry(std::span<const std::uint8_t> data, MethodChoice choice,
                         const std::function<void(std::uint16_t method)>& progress = {});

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

// Expands an entry's data as the extractor does. keepOutput: also return the bytes.
DecodedEntry DecodeEntry(std::uint16_t method, std::span<const std::uint8_t> data,
                         std::uint32_t uncompressedSize, bool keepOutput);

const char* MethodName(std::uint16_t method);  // "stored", "shrunk", "reduced1".. or nullptr

}  // namespace vyxa

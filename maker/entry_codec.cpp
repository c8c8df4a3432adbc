#include "maker/entry_codec.h"

#include <memory>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/expand/decoder_io.h"
#include "maker/reduce_encoder.h"
#include "maker/shrink_encoder.h"

namespace vyxa {
namespace {}  // namespace

std::optional<MethodChoice> ParseMethodChoice(std::string_view name) {
  if (name == "store") return MethodChoice::kStore;
  if (name == "shrink") return MethodChoice::kShrink;
  if (name == "reduce1") return MethodChoice::kReduce1;
  if (name == "reduce2") return MethodChoice::kReduce2;
  if (name == "reduce3") return MethodChoice::kReduce3;
  if (name == "reduce4") return MethodChoice::kReduce4;
  if (name == "best") return MethodChoice::kBest;
  return std::nullopt;
}

const char* MethodName(std::uint16_t method) {
  switch (method) {
    case vyx::kStored:
      return "stored";
    case vyx::kShrunk:
      return "shrunk";
    case vyx::kReduced1:
      return "reduced1";
    case vyx::kReduced2:
      return "reduced2";
    case vyx::kReduced3:
      return "reduced3";
    case vyx::kReduced4:
      return "reduced4";
    default:
      return nullptr;
  }
}

std::vector<std::uint8_t> EncodeWithMethod(std::span<const std::uint8_t> data,
                                           std::uint16_t method) {
  switch (method) {
    case vyx::kStored:
      return {data.begin(), data.end()};
    case vyx::kShrunk:
      return Shrink(data);
    default:
      return Reduce(data, method - 1);
  }
}

EncodedEntry EncodeEntry(std::span<const std::uint8_t> data, MethodChoice choice,
                         const std::function<void(std::uint16_t method)>& progress) {
  if (choice != MethodChoice::kBest) {
    const auto method = static_cast<std::uint16_t>(choice);
    if (progress) progress(method);
    return {method, EncodeWithMethod(data, method)};
  }
  EncodedEntry best{vyx::kStored, {data.begin(), data.end()}};
  for (std::uint16_t method = vyx::kShrunk; method <= vyx::kReduced4; ++method) {
    if (progress) progress(method);
    std::vector<std::uint8_t> bytes = EncodeWithMethod(data, method);
    if (bytes.size() < best.data.size()) best = {method, std::move(bytes)};
  }
  return best;
}

DecodedEntry DecodeEntry(std::uint16_t method, std::span<const std::uint8_t> data,
                         std::uint32_t uncompressedSize, bool keepOutput) {
  DecodedEntry result;
  vyx::MemorySink sink;
  if (keepOutput) sink.bytes = &result.output;
  // Sizes of 2^31 and more are no sizes of the format: nothing may be put for them.
  const std::int32_t size = uncompressedSize > static_cast<std::uint32_t>(vyx::kNoSizeLimit)
                                ? -1
                                : static_cast<std::int32_t>(uncompressedSize);
  auto storage = std::make_unique<vyx::ExpansionStorage>();
  if (!vyx::ExpandInMemory({method, size}, data.data(), data.size(), *storage, sink,
                           &result.bytesRead)) {
    result.status = DecodeStatus::kUnknownMethod;
    return result;
  }
  if (sink.StopCount() != 0) result.status = DecodeStatus::kBadData;
  result.crc = ~sink.crc;
  result.bytesOut = sink.written;
  return result;
}

}  // namespace vyxa

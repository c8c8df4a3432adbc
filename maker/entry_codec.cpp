#include "maker/entry_codec.h"

#include <memory>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/expand/bit_reader.h"
#include "extractor/expand/unreduce_decoder.h"
#include "extractor/expand/unshrink_decoder.h"
#include "maker/reduce_encoder.h"
#include "maker/shrink_encoder.h"

namespace vyxa {
namespace {

// The decoders' I/O over memory: bits from the entry's data, bytes into the CRC (and a buffer
// when asked).
struct MemoryIo {
  vyx::BitReader bits;
  vyx::MemoryByteSource source;
  std::uint32_t crc = 0xFFFFFFFFu;
  std::uint64_t written = 0;
  std::uint16_t method = 0;
  std::uint32_t uncompressedSize = 0;
  bool keep = false;
  bool failed = false;
  std::vector<std::uint8_t>* output = nullptr;

  std::int16_t ReadBits(std::uint8_t n) { return vyx::ReadBits(bits, source, n); }
  void PutByte(std::uint8_t b) {
    crc = vyx::CrcUpdate(b, crc);
    ++written;
    if (keep) output->push_back(b);
  }
  std::uint32_t BytesWritten() const { return static_cast<std::uint32_t>(written); }
  std::int32_t UncompressedSize() const { return static_cast<std::int32_t>(uncompressedSize); }
  std::uint16_t Method() const { return method; }
  void BadEscape() { failed = true; }
  void InvalidCode() { failed = true; }
  void StackOverflow(std::uint16_t) { failed = true; }
};

}  // namespace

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
  MemoryIo io;
  io.source = {data.data(), data.size(), 0};
  io.method = method;
  io.uncompressedSize = uncompressedSize;
  io.keep = keepOutput;
  io.output = &result.output;
  if (method == vyx::kStored) {
    for (const std::uint8_t b : data) io.PutByte(b);
    io.source.pos = data.size();
  } else if (method == vyx::kShrunk) {
    auto storage = std::make_unique<vyx::UnshrinkStorage>();
    vyx::UnshrinkTables tables = storage->Tables();
    vyx::InitUnshrinkTables(tables);
    vyx::UnshrinkData(tables, io);
  } else if (method >= vyx::kReduced1 && method <= vyx::kReduced4) {
    auto sets = std::make_unique<vyx::FollowerSet[]>(256);
    auto window = std::make_unique<std::uint8_t[]>(vyx::kWindowSize);
    vyx::UnreduceState state;
    state.followerSets = sets.get();
    state.slidingWindow = window.get();
    vyx::UnreduceData(state, io);
  } else {
    result.status = DecodeStatus::kUnknownMethod;
    return result;
  }
  if (io.failed) result.status = DecodeStatus::kBadData;
  result.crc = ~io.crc;
  result.bytesOut = io.written;
  result.bytesRead = io.source.pos;
  return result;
}

}  // namespace vyxa

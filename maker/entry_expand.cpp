#include "maker/entry_expand.h"

#include <algorithm>

#include "maker/entry_codec.h"

namespace vyxa {
namespace {

constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 31;
// The most a reduced entry can expand per compressed byte: a copy of 385 bytes costs at least
// 8 bits. An entry that claims more cannot be right and is not decoded.
constexpr std::uint64_t kMaxReduceExpansion = 385;
constexpr std::size_t kSinkBlock = 65536;

}  // namespace

const char* EntryHeaderProblem(const ArchiveEntry& e) {
  const vyx::FixedHeader& h = e.header;
  if (MethodName(h.method) == nullptr) return "unknown method";
  if (e.dataAvailable < h.compressedSize) return "data cut off";
  if (h.uncompressedSize >= kSizeLimit || h.compressedSize >= kSizeLimit) {
    return "size out of range";
  }
  if (h.method == vyx::kStored && h.compressedSize != h.uncompressedSize) {
    return "sizes differ for a stored entry";
  }
  if (h.method >= vyx::kReduced1 &&
      h.uncompressedSize > kMaxReduceExpansion * (std::uint64_t{h.compressedSize} + 1)) {
    return "size larger than the data can give";
  }
  return nullptr;
}

Expansion ExpandEntry(const ArchiveEntry& e, std::span<const std::uint8_t> archive,
                      const ByteSink& sink) {
  const vyx::FixedHeader& h = e.header;
  const bool keep = static_cast<bool>(sink);
  const DecodedEntry d = DecodeEntry(h.method, archive.subspan(e.dataOffset, h.compressedSize),
                                     h.uncompressedSize, keep);
  Expansion result;
  if (keep) {
    const std::span<const std::uint8_t> out(d.output);
    for (std::size_t at = 0; at < out.size(); at += kSinkBlock) {
      if (!sink(out.subspan(at, std::min(kSinkBlock, out.size() - at)))) {
        result.stopped = true;
        return result;
      }
    }
  }
  if (d.status == DecodeStatus::kBadData) {
    result.problem = "invalid compressed data";
  } else if (d.bytesOut != h.uncompressedSize || d.crc != h.crc) {
    result.problem = "CRC error";
  }
  return result;
}

}  // namespace vyxa

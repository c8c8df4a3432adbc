#include "maker/entry_expand.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/expand/decoder_io.h"

namespace vyxa {
namespace {

constexpr std::size_t kBlock = 65536;

// The expanded bytes: their CRC and count, and blocks for the sink; the decoders' stops (the
// bad escapes while they run, a stop they return) counted.
struct BlockOutput {
  const BlockSink* sink = nullptr;
  std::vector<std::uint8_t> block;
  std::uint32_t crc = 0xFFFFFFFFu;
  std::uint64_t written = 0;
  unsigned stops = 0;
  bool refused = false;

  void PutByte(std::uint8_t b) {
    crc = vyx::CrcUpdate(b, crc);
    ++written;
    if (sink == nullptr) return;
    block.push_back(b);
    if (block.size() == kBlock) Flush();
  }
  void Flush() {
    if (sink != nullptr && !refused && !block.empty() && !(*sink)(block)) refused = true;
    block.clear();
  }
  void BadEscape() { ++stops; }
};

// The entry's compressed bytes from the archive, a block at a time; none once the sink has
// refused the output, so that the decoder stops.
class DataBlocks {
 public:
  DataBlocks(ArchiveReader& reader, const BlockOutput& out,
             const std::function<void(std::uint64_t)>& progress)
      : reader_(reader), out_(out), progress_(progress), bytes_(kBlock) {}

  std::int16_t Next() {
    if (pos_ < count_) return bytes_[pos_++];
    return Refill();
  }

 private:
  std::int16_t Refill() {
    if (out_.refused) return -1;
    count_ = reader_.ReadData(bytes_.data(), bytes_.size());
    pos_ = 0;
    if (progress_ && count_ > 0) progress_(count_);
    if (count_ == 0) return -1;
    return bytes_[pos_++];
  }

  ArchiveReader& reader_;
  const BlockOutput& out_;
  const std::function<void(std::uint64_t)>& progress_;
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
};

// The bit reader's byte source, held by value in the decoders' I/O.
struct DataSource {
  DataBlocks* blocks;
  std::int16_t NextByte() { return blocks->Next(); }
};

}  // namespace

std::string EntryHeaderProblem(const ArchiveEntry& e) {
  const vyx::FixedHeader& h = e.header;
  // The lengths have been judged by the walk; the others rule out this entry alone.
  const unsigned faults = vyx::HeaderFaults(h);
  if ((faults & vyx::kUnknownMethod) != 0) return "unknown method " + std::to_string(h.method);
  if (e.dataAvailable < h.compressedSize) return "data cut off";
  if ((faults & vyx::kSizeOutOfRange) != 0) return "size out of range";
  if ((faults & vyx::kStoredSizesDiffer) != 0) return "sizes differ for a stored entry";
  // An entry that claims more than its data can give cannot be right and is not decoded.
  if ((faults & vyx::kLargerThanItsData) != 0) return "size larger than the data can give";
  return {};
}

Expansion ExpandEntry(const ArchiveEntry& e, ArchiveReader& reader, const BlockSink& sink,
                      const std::function<void(std::uint64_t)>& progress) {
  const vyx::FixedHeader& h = e.header;
  BlockOutput out;
  if (sink) {
    out.sink = &sink;
    out.block.reserve(kBlock);
  }
  DataBlocks blocks(reader, out, progress);
  const vyx::EntryShape shape{h.method, static_cast<std::int32_t>(h.uncompressedSize)};
  vyx::DecoderIo<DataSource, BlockOutput&> io(vyx::BitReader{}, DataSource{&blocks}, out, shape);
  auto storage = std::make_unique<vyx::ExpansionStorage>();
  switch (h.method) {
    case vyx::kStored:
      for (std::int16_t b; (b = blocks.Next()) >= 0;) out.PutByte(static_cast<std::uint8_t>(b));
      break;
    case vyx::kShrunk: {
      vyx::UnshrinkTables tables = storage->unshrink.Tables();
      vyx::InitUnshrinkTables(tables);
      if (vyx::UnshrinkData(tables, io).Stopped()) ++out.stops;
      break;
    }
    default: {
      vyx::UnreduceState state = storage->unreduce.State();
      vyx::UnreduceData(state, io);
      break;
    }
  }
  out.Flush();
  Expansion result;
  if (out.refused) {
    result.stopped = true;
  } else if (reader.dataCutOff()) {
    result.problem = "data cut off";
  } else if (!reader.readError().empty()) {
    result.problem = "the archive could not be read";
  } else if (out.stops != 0) {
    result.problem = "invalid compressed data";
  } else if (out.written != h.uncompressedSize || ~out.crc != h.crc) {
    result.problem = "CRC error";
  }
  return result;
}

}  // namespace vyxa

#include "maker/entry_expand.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/expand/decoder_io.h"
#include "maker/signal_cleanup.h"

namespace vyxa {

// A block of expanded bytes has room for one padded write past its end (16 bytes at a time).
constexpr std::size_t kBlock = 65536;
constexpr std::size_t kPad = 16;

struct ExpansionBuffers {
  vyx::ExpansionStorage storage;
  // Unshrink's output history: its records stay valid from entry to entry, from all zero.
  vyx::UnshrinkHistory history;
  std::uint8_t data[kBlock];         // compressed bytes read from the archive
  std::uint8_t block[kBlock + kPad];  // expanded bytes, handed on when full
};

void ExpansionBuffersDeleter::operator()(ExpansionBuffers* b) const {
  delete b;
}

ExpansionScratch MakeExpansionScratch() {
  return ExpansionScratch(new ExpansionBuffers());  // zeroed
}

namespace {

// The expanded bytes of one entry: their CRC and count, taken a block at a time as each block
// goes to the sink; the decoders' stops (the bad escapes while they run, a stop they return)
// counted.
struct BlockOutput {
  const BlockSink* sink = nullptr;
  std::uint8_t* block = nullptr;
  std::uint32_t crc = 0xFFFFFFFFu;
  std::uint64_t written = 0;
  unsigned stops = 0;
  bool refused = false;

  void Take(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    crc = vyx::CrcUpdateRun(crc, bytes.data(), bytes.size());
    written += bytes.size();
    if (sink != nullptr && !refused && !(*sink)(bytes)) refused = true;
  }
};

// The decoders' sink, held by value so that its pointers stay in registers while a decoder
// runs: the free part of the block is walked here, and the block goes out when full.
struct BlockWriter {
  BlockOutput* out;
  std::uint8_t* next;
  std::uint8_t* end;

  void PutByte(std::uint8_t b) {
    *next++ = b;
    if (next == end) [[unlikely]]
      Full();
  }
  void PutBytes(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
      const auto room = static_cast<std::size_t>(end - next);
      const std::size_t take = n < room ? n : room;
      std::memcpy(next, bytes, take);
      next += take;
      bytes += take;
      n -= take;
      if (next == end) Full();
    }
  }
  // 15 bytes past the last may be read: where they fit before the block's end, they go 16 at a
  // time (into the pad at worst), those copied past them overwritten by the next.
  void PutBytesPadded(const std::uint8_t* bytes, std::size_t n) {
    if (n <= static_cast<std::size_t>(end - next)) [[likely]] {
      for (std::size_t i = 0; i < n; i += kPad) std::memcpy(next + i, bytes + i, kPad);
      next += n;
      if (next == end) Full();
      return;
    }
    PutBytes(bytes, n);
  }
  void BadEscape() { ++out->stops; }
  // The bytes not yet handed on, at the end.
  void Finish() {
    out->Take({out->block, static_cast<std::size_t>(next - out->block)});
    next = out->block;
  }

 private:
  [[gnu::noinline]] void Full() {
    out->Take({out->block, kBlock});
    next = out->block;
  }
};

// The entry's compressed bytes from the archive, a block at a time, as a source that shows the
// bytes at hand (so the bit reader loads several at once); none once the sink has refused the
// output, so that the decoder stops.
struct DataSource {
  ArchiveReader* reader;
  const BlockOutput* out;
  const std::function<void(std::uint64_t)>* progress;
  std::uint8_t* buffer;
  const std::uint8_t* next;
  const std::uint8_t* end;

  std::int16_t NextByte() {
    if (next != end) [[likely]]
      return *next++;
    return Refill();
  }

 private:
  [[gnu::noinline]] std::int16_t Refill() {
    if (out->refused) return -1;
    const std::size_t count = reader->ReadData(buffer, kBlock);
    if (*progress && count > 0) (*progress)(count);
    if (count == 0) return -1;
    next = buffer + 1;
    end = buffer + count;
    return buffer[0];
  }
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

Expansion ExpandEntry(ExpansionBuffers& buffers, const ArchiveEntry& e, ArchiveReader& reader,
                      const BlockSink& sink, const std::function<void(std::uint64_t)>& progress) {
  const vyx::FixedHeader& h = e.header;
  BlockOutput out;
  out.block = buffers.block;
  if (sink) out.sink = &sink;
  const vyx::EntryShape shape{h.method, static_cast<std::int32_t>(h.uncompressedSize)};
  if (h.method == vyx::kStored) {
    // The data is the bytes: each block read goes on as it is.
    while (!out.refused) {
      const std::size_t count = reader.ReadData(buffers.data, kBlock);
      if (progress && count > 0) progress(count);
      if (count == 0) break;
      out.Take({buffers.data, count});
    }
  } else {
    vyx::DecoderIo<DataSource, BlockWriter> io(
        vyx::BitReader{}, DataSource{&reader, &out, &progress, buffers.data, nullptr, nullptr},
        BlockWriter{&out, buffers.block, buffers.block + kBlock}, shape);
    if (h.method == vyx::kShrunk) {
      vyx::UnshrinkTables tables = buffers.storage.unshrink.Tables();
      vyx::InitUnshrinkTables(tables);
      // As the extractor does: the history serves the entries that expand by more than a
      // quarter; where nearly every code is a literal its records cost more than they save.
      const std::uint64_t packed = h.compressedSize;
      if (h.uncompressedSize > packed + packed / 4) tables.history = &buffers.history;
      if (vyx::UnshrinkData(tables, io).Stopped()) ++out.stops;
    } else {
      vyx::UnreduceState state = buffers.storage.unreduce.State();
      vyx::UnreduceData(state, io);
    }
    io.sink().Finish();
  }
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

bool ExpandAhead::Start(const ArchiveReader& same, Wanted wanted) {
  std::string error;
  if (same.streaming() || !reader_.OpenSame(same, error)) return false;
  wanted_ = std::move(wanted);
  // The ending signals stay with the main thread.
  const SignalBlock block;
  thread_ = std::thread([this] { Walk(); });
  return true;
}

ExpandAhead::~ExpandAhead() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ExpandAhead::Walk() {
  const ExpansionScratch buffers = MakeExpansionScratch();
  ArchiveEntry e;
  while (reader_.Next(e)) {
    Item item{e.headerOffset, std::nullopt};
    const std::uint64_t size = e.header.uncompressedSize;
    if (size <= kLargest && wanted_(e)) {
      Made made;
      made.bytes.reserve(static_cast<std::size_t>(size));
      made.verdict = ExpandEntry(*buffers, e, reader_, [&](std::span<const std::uint8_t> block) {
        made.bytes.insert(made.bytes.end(), block.begin(), block.end());
        return true;
      });
      item.made = std::move(made);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return quit_ || (held_ <= kHeld && items_.size() < kItems); });
    if (quit_) return;
    held_ += item.made ? item.made->bytes.size() : 0;
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::optional<ExpandAhead::Made> ExpandAhead::Take(std::uint64_t headerOffset) {
  if (!thread_.joinable()) return std::nullopt;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ended_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Item& front = items_.front();
    if (front.headerOffset > headerOffset) return std::nullopt;
    std::optional<Made> made = std::move(front.made);
    held_ -= made ? made->bytes.size() : 0;
    const bool mine = front.headerOffset == headerOffset;
    items_.pop_front();
    changed_.notify_all();
    if (mine) return made;
  }
}

}  // namespace vyxa

// One entry of an existing archive checked and expanded with the extractor's own decoders:
// the verdicts of -t and -x, and the one place where they run the decoders. The compressed
// data is read from the archive and the expanded bytes handed on in blocks, so no entry is
// ever held whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "maker/archive_file.h"

namespace vyxa {

// Why the header alone rules the entry out (an unknown method with its number, data cut off,
// impossible sizes), or empty.
std::string EntryHeaderProblem(const ArchiveEntry& e);

// Takes the expanded bytes block by block; false stops the expansion (the sink has reported
// why).
using BlockSink = std::function<bool(std::span<const std::uint8_t>)>;

struct Expansion {
  const char* problem = nullptr;  // why the entry is not intact, or nullptr
  bool stopped = false;           // the sink refused a block
};

// What expanding takes besides the entry: the decoders' tables and the blocks of compressed and
// expanded bytes, made once for a whole walk rather than for each entry.
struct ExpansionBuffers;
struct ExpansionBuffersDeleter {
  void operator()(ExpansionBuffers* b) const;
};
using ExpansionScratch = std::unique_ptr<ExpansionBuffers, ExpansionBuffersDeleter>;
ExpansionScratch MakeExpansionScratch();

// Expands the entry that reader has just given (its header passed EntryHeaderProblem), reading
// its data from there. Without a sink only the verdict is made. The sink may have been given
// bytes of an entry that turns out damaged. progress, when given, hears of each block of
// compressed data read.
Expansion ExpandEntry(ExpansionBuffers& buffers, const ArchiveEntry& e, ArchiveReader& reader,
                      const BlockSink& sink,
                      const std::function<void(std::uint64_t)>& progress = {});

// Entries expanded on a thread of their own while the caller writes those before them: a
// reader of its own walks the same file (never a stream) and expands, in order, each entry that
// wanted picks (a test that must be safe to call from that thread) and that is no larger than
// kLargest, into memory; at most kHeld bytes are held at once. The caller takes each entry's
// result when it comes to it, or expands the entry itself where none was made.
class ExpandAhead {
 public:
  static constexpr std::uint64_t kLargest = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kHeld = std::uint64_t{4} << 20;
  static constexpr std::size_t kItems = 4096;  // entries passed, made or not, not yet taken

  struct Made {
    std::vector<std::uint8_t> bytes;  // all the decoders gave, intact or not
    Expansion verdict;
  };

  using Wanted = std::function<bool(const ArchiveEntry&)>;
  // Starts the thread; false (with nothing started) when the file cannot be opened again.
  bool Start(const ArchiveReader& same, Wanted wanted);
  ~ExpandAhead();

  // The expansion of the entry whose header lies at headerOffset, once the thread has come to
  // it; what it made for entries before it and nobody took is dropped. nullopt: the entry was
  // not expanded ahead.
  std::optional<Made> Take(std::uint64_t headerOffset);

 private:
  struct Item {
    std::uint64_t headerOffset;
    std::optional<Made> made;
  };
  void Walk();

  ArchiveReader reader_;
  Wanted wanted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  std::uint64_t held_ = 0;
  bool ended_ = false;  // the walk is over
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace vyxa

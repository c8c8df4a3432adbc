// One entry of an existing archive checked and expanded with the extractor's own decoders:
// the verdicts of -t and -x, and the one place where they run the decoders. The compressed
// data is read from the archive and the expanded bytes handed on in blocks, so no entry is
// ever held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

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

}  // namespace vyxa

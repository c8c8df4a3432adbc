// One entry of an existing archive checked and expanded with the extractor's own decoders:
// the verdicts of -t and -x, and the one place where they run the decoders.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "maker/archive_file.h"

namespace vyxa {

// Why the header alone rules the entry out (unknown method, data cut off, impossible sizes),
// or nullptr.
const char* EntryHeaderProblem(const ArchiveEntry& e);

// Takes the expanded bytes block by block; false stops the expansion (the sink has reported
// why).
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

struct Expansion {
  const char* problem = nullptr;  // why the entry is not intact, or nullptr
  bool stopped = false;           // the sink refused a block
};

// Expands an entry whose header passed EntryHeaderProblem. Without a sink only the verdict
// is made. The sink may have been given bytes of an entry that turns out damaged.
Expansion ExpandEntry(const ArchiveEntry& e, std::span<const std::uint8_t> archive,
                      const ByteSink& sink);

}  // namespace vyxa

// The extractor's state: the command line and, one struct per module, the state each module
// owns. One instance lives for the run; the routines of each module take the parts they use.
#pragma once

#include <array>
#include <cstdint>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/output_writer.h"
#include "extractor/expand/bit_reader.h"
#include "extractor/expand/unreduce.h"
#include "extractor/expand/unshrink.h"
#include "extractor/report/report.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/short_string.h"

namespace vyxo {

inline constexpr std::uint16_t kMaxFileSpecs = 20;

struct CommandLine {
  platform::ShortString archiveName;  // upper-cased; ".VYX" added when it has no "."
  platform::ShortString outputPath;   // empty, or a directory ending in a backslash
  std::array<platform::ShortString, kMaxFileSpecs> fileSpecs;
  std::uint16_t specCount = 0;
};

struct Extractor {
  Extractor(platform::Dos& d, platform::Console& c) : dos(d), console(c) {}

  platform::Dos& dos;
  platform::Console& console;
  CommandLine commandLine;
  ArchiveReader reader;
  EntryHeader header;
  OutputWriter writer;
  BitReader bits;
  UnshrinkTables unshrink;
  UnreduceState unreduce;
  RunOutcome outcome;
};

// Program steps.
void PrintBanner(Extractor& x);
void ParseCommandLine(Extractor& x);  // usage text and end when there is no parameter
void AllocateIoBuffers(Extractor& x);
void WalkArchive(Extractor& x);  // opens archiveName through DOS, then walks it
// The same walk over any source (see archive_reader.h), which it closes at the end.
void WalkArchiveFrom(Extractor& x, ArchiveSource& source);

// The entry dialogue.
void ExtractEntry(Extractor& x);
void ExpandEntry(Extractor& x);

}  // namespace vyxo

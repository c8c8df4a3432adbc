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
  bool specAssumed = false;  // no parameter was a file specification: *.* stands in
};

// What the walk met, for the line that says why nothing was selected.
struct WalkTally {
  std::uint32_t entries = 0;
  std::uint32_t inDirectories = 0;     // entries whose stored name has a directory part
  platform::ShortString firstDirectory;  // the first such entry's directory part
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
  WalkTally tally;
};

// Program steps. A step that meets a stop prints its lines (all but a run-time error's, which
// EndOnStop prints as it ends) and returns it at once, having done nothing more; the program
// then ends through EndOnStop. Only the driver prints these lines and ends the program.
void PrintBanner(Extractor& x);
void ParseCommandLine(Extractor& x);  // usage text and end when there is no parameter
Stop AllocateIoBuffers(Extractor& x);
Stop WalkArchive(Extractor& x);  // opens archiveName through DOS, then walks it
// The same walk over any source (see archive_reader.h), which it closes at the end.
Stop WalkArchiveFrom(Extractor& x, ArchiveSource& source);
// When nothing was selected: why, on standard error (standard output stays as it was).
void ExplainNothingSelected(const Extractor& x);
// The lines of a stop, as they stood where the stop was met: the fatal frame with its message,
// the ReportIoError line, the stack overflow (after the bytes expanded so far are written).
void PrintStop(Extractor& x, const Stop& stop);
// The end after a stop: a run-time error with its number, else kExitUnreadable.
[[noreturn]] void EndOnStop(const Stop& stop);

// The entry dialogue, for the walk: a stop is returned at once, its lines not yet printed.
Stop ExtractEntry(Extractor& x);
Stop ExpandEntry(Extractor& x);

}  // namespace vyxo

// What an expander works with: the bit reader over the entry's data and the output writer.
#pragma once

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/output_writer.h"
#include "extractor/expand/bit_reader.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace vyxo {

struct ExpandIo {
  BitReader& bits;
  ArchiveReader& reader;
  OutputWriter& writer;
  const EntryHeader& header;
  platform::Dos& dos;
  platform::Console& console;
};

}  // namespace vyxo

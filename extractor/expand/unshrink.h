// Unshrink in the extractor: the tables from DOS memory, the decoder (unshrink_decoder.h) over
// the entry's data and the output writer, and the stop it ended with.
#pragma once

#include <cstdint>

#include "extractor/expand/expand_io.h"
#include "extractor/expand/unshrink_decoder.h"

namespace vyxo {

using vyx::UnshrinkTables;

// Obtains nodeTable (40960 bytes), freeList (15870) and decodeStack (16384), in that order, and
// initialises them; false at the first that DOS cannot give (those obtained stay held).
// Unshrink gives the entry the output history (the program's own memory) when it pays.
bool AllocateUnshrink(UnshrinkTables& tables, platform::Dos& dos);
// Decodes the entry: a failed read or write, an invalid code or a stack overflow is the stop
// returned, for the driver to report.
Stop Unshrink(UnshrinkTables& tables, ExpandIo& io);
// Releases what is held, in the order obtained.
void ReleaseUnshrink(UnshrinkTables& tables, platform::Dos& dos);

}  // namespace vyxo

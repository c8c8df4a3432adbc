#include "extractor/expand/unshrink.h"

#include "extractor/expand/dos_tables.h"

namespace vyxo {
namespace {

// The output history beside the DOS blocks (host memory, not counted against DOS), kept for the
// program's life: its records stay valid from entry to entry (UnshrinkHistory).
vyx::UnshrinkHistory history;

}  // namespace

bool AllocateUnshrink(UnshrinkTables& tables, platform::Dos& dos) {
  tables.nodeTable = ObtainTable<vyx::NodeTable, vyx::kNodeTableBytes>(dos);
  if (tables.nodeTable == nullptr) return false;
  vyx::InitNodeTable(*tables.nodeTable);
  tables.freeList = ObtainTable<vyx::FreeList, vyx::kFreeListBytes>(dos);
  if (tables.freeList == nullptr) return false;
  vyx::InitFreeList(*tables.freeList, tables.freeCount);
  tables.decodeStack = ObtainTable<vyx::DecodeStack, vyx::kDecodeStackBytes>(dos);
  return tables.decodeStack != nullptr;
}

// Flattened so that the decoder, the bit reader and the output calls form one loop whose
// running state the compiler can keep in registers.
[[gnu::flatten]] Stop Unshrink(UnshrinkTables& tables, ExpandIo& io) {
  // The history pays where strings are long; where the data hardly compresses nearly every
  // code is a literal, and keeping the records costs more than the copies save. So it serves
  // the entries that expand by more than a quarter.
  const std::uint64_t packed = io.header.compressedSize;
  tables.history = io.header.uncompressedSize > packed + packed / 4 ? &history : nullptr;
  return StopOf(io,
                RunDecoder(io, [&](ExtractorIo& local) { return vyx::UnshrinkData(tables, local); }));
}

void ReleaseUnshrink(UnshrinkTables& tables, platform::Dos& dos) {
  ReleaseTable(dos, tables.nodeTable);
  ReleaseTable(dos, tables.freeList);
  ReleaseTable(dos, tables.decodeStack);
}

}  // namespace vyxo

#include "extractor/expand/unshrink.h"

#include "extractor/expand/dos_tables.h"

namespace vyxo {

bool AllocateUnshrink(UnshrinkTables& tables, platform::Dos& dos) {
  tables.nodeTable = ObtainTable<vyx::NodeTable, vyx::kNodeTableBytes>(dos);
  if (tables.nodeTable == nullptr) return false;
  vyx::InitNodeTable(*tables.nodeTable);
  tables.freeList = ObtainTable<vyx::FreeList, vyx::kFreeListBytes>(dos);
  if (tables.freeList == nullptr) return false;
  vyx::InitFreeList(*tables.freeList, tables.nextFree);
  tables.decodeStack = ObtainTable<vyx::DecodeStack, vyx::kDecodeStackBytes>(dos);
  return tables.decodeStack != nullptr;
}

// Flattened so that the decoder, the bit reader and the output calls form one loop whose
// running state the compiler can keep in registers.
[[gnu::flatten]] Stop Unshrink(UnshrinkTables& tables, ExpandIo& io) {
  return StopOf(io,
                RunDecoder(io, [&](ExtractorIo& local) { return vyx::UnshrinkData(tables, local); }));
}

void ReleaseUnshrink(UnshrinkTables& tables, platform::Dos& dos) {
  ReleaseTable(dos, tables.nodeTable);
  ReleaseTable(dos, tables.freeList);
  ReleaseTable(dos, tables.decodeStack);
}

}  // namespace vyxo

#include "extractor/expand/unshrink.h"

#include <new>

#include "extractor/report/report.h"

namespace vyxo {

namespace {

// A DOS block that holds one table; its lifetime as that type starts here.
template <class Table>
Table* Obtain(platform::Dos& dos, std::uint16_t bytes) {
  static_assert(sizeof(Table) <= 16u * (0xFFFFu / 16u + 1u));
  void* block = nullptr;
  if (AllocateDosMemory(dos, block, bytes) != 0 || block == nullptr) return nullptr;
  return new (block) Table;
}

template <class Table>
void Release(platform::Dos& dos, Table*& table) {
  if (table == nullptr) return;
  void* block = table;
  FreeDosMemory(dos, block);
  table = nullptr;
}

}  // namespace

bool AllocateUnshrink(UnshrinkTables& tables, platform::Dos& dos) {
  tables.nodeTable = Obtain<vyx::NodeTable>(dos, vyx::kNodeTableBytes);
  if (tables.nodeTable == nullptr) return false;
  vyx::InitNodeTable(*tables.nodeTable);
  tables.freeList = Obtain<vyx::FreeList>(dos, vyx::kFreeListBytes);
  if (tables.freeList == nullptr) return false;
  vyx::InitFreeList(*tables.freeList, tables.nextFree);
  tables.decodeStack = Obtain<vyx::DecodeStack>(dos, vyx::kDecodeStackBytes);
  if (tables.decodeStack == nullptr) return false;
  tables.stackDepth = 0;
  return true;
}

// Flattened so that the decoder, the bit reader and the output calls form one loop whose
// running state the compiler can keep in registers.
[[gnu::flatten]] void Unshrink(UnshrinkTables& tables, ExpandIo& io) {
  RunDecoder(io, [&](ExtractorIo& local) { vyx::UnshrinkData(tables, local); });
}

void ReleaseUnshrink(UnshrinkTables& tables, platform::Dos& dos) {
  Release(dos, tables.nodeTable);
  Release(dos, tables.freeList);
  Release(dos, tables.decodeStack);
}

}  // namespace vyxo

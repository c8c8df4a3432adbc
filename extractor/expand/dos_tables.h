// The expanders' tables in DOS memory, one block per table: the one routine that obtains a
// block and starts a table's lifetime in it, and the one that gives it back.
#pragma once

#include <cstdint>
#include <new>

#include "extractor/report/report.h"
#include "platform/dos.h"

namespace vyxo {

// A DOS block of kBytes that holds one Table, whose lifetime as that type starts here (its
// contents are not set); null when DOS cannot give the block.
template <class Table, std::uint16_t kBytes>
Table* ObtainTable(platform::Dos& dos) {
  static_assert(sizeof(Table) <= kBytes, "the block obtained must hold the table");
  void* block = nullptr;
  if (AllocateDosMemory(dos, block, kBytes) != 0 || block == nullptr) return nullptr;
  return new (block) Table;
}

// Gives the table's block back and sets the pointer to null; nothing for null.
template <class Table>
void ReleaseTable(platform::Dos& dos, Table*& table) {
  if (table == nullptr) return;
  void* block = table;
  FreeDosMemory(dos, block);
  table = nullptr;
}

}  // namespace vyxo

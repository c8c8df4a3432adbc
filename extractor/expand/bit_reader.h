// The LSB-first bit reader over the current entry's compressed data.
#pragma once

#include <cstdint>

#include "extractor/archive/archive_reader.h"
#include "platform/dos.h"

namespace vyxo {

struct BitReader {
  std::int16_t fetchedValue = 0;  // last result of ReadCompressedByte; -1: data exhausted
  std::uint8_t bitBuffer = 0;     // bits not yet handed out, the next in bit 0
  std::uint8_t bitsLeft = 0;      // 0..8
  bool needByte = true;           // the next read starts on a fresh byte
};

// The next n bits (1..15 exact) as an unsigned number, first bit in bit 0; -1 when the data
// ends before n bits could be gathered.
std::int16_t ReadBits(BitReader& bits, ArchiveReader& reader, platform::Dos& dos, std::uint8_t n);

}  // namespace vyxo

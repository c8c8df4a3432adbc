// Writing entries of a VYX archive, and walking an existing one with every offset checked, so
// that a damaged archive can be listed and tested without reading past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "extractor/archive/vyx_format.h"
#include "maker/entry_codec.h"
#include "maker/stored_name.h"

namespace vyxa {

inline constexpr std::uint16_t kVersionNeeded = 10;

// Signature, fixed header, name and data of one entry.
void AppendEntry(std::vector<std::uint8_t>& out, const std::string& storedName, DosStamp stamp,
                 std::uint32_t crc, std::uint32_t uncompressedSize, const EncodedEntry& entry);
void AppendEndSignature(std::vector<std::uint8_t>& out);

struct ArchiveEntry {
  vyx::FixedHeader header;
  std::string name;               // code page 437, as stored
  std::size_t dataOffset = 0;     // first data byte in the archive
  std::size_t dataAvailable = 0;  // data bytes present (less than compressedSize when cut off)
};

struct ArchiveWalk {
  std::vector<ArchiveEntry> entries;
  bool complete = false;  // the end signature was reached
  std::string problem;    // why the walk stopped early, when it did
};

ArchiveWalk WalkArchive(std::span<const std::uint8_t> archive);

}  // namespace vyxa

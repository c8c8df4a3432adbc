// Crafted VYX archives for the tests: entries with any header values, raw bytes anywhere; and
// the walk of an archive's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extractor/archive/vyx_format.h"

namespace vyxtest {

struct EntrySpec {
  std::string name;
  std::string data;  // the entry's compressed bytes as they go into the archive
  std::uint16_t method = 0;
  std::uint16_t fileTime = 0x6000;  // 12:00:00
  std::uint16_t fileDate = 0x2D6C;  // 2002-11-12
  std::uint16_t versionNeeded = 10;
  std::uint16_t generalFlags = 0;
  std::string extra;
  // Defaults: crc of data (right for stored entries), both sizes data.size().
  bool crcGiven = false;
  std::uint32_t crc = 0;
  bool compressedSizeGiven = false;
  std::uint32_t compressedSize = 0;
  bool uncompressedSizeGiven = false;
  std::uint32_t uncompressedSize = 0;
  bool nameLengthGiven = false;  // store nameLength/extraLength as given, not from the strings
  std::uint16_t nameLength = 0;
  bool extraLengthGiven = false;
  std::uint16_t extraLength = 0;
};

// An entry of compressed data (by method) with the header a maker gives it: the CRC and the
// uncompressed size of the output it stands for.
EntrySpec PackedEntrySpec(const std::string& name, std::uint16_t method, const std::string& data,
                          const std::string& output);

class ArchiveBuilder {
 public:
  ArchiveBuilder& Add(const EntrySpec& entry);
  ArchiveBuilder& Stored(const std::string& name, const std::string& data);  // a plain stored entry
  ArchiveBuilder& Raw(const std::string& bytes);  // bytes exactly as given
  ArchiveBuilder& End();                          // the end signature 22 22 22 22
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// An entry met by walking an archive's headers, every size taken as it stands.
struct HeaderAt {
  std::size_t offset = 0;  // of its signature
  vyx::FixedHeader header;
  std::string name;
  std::size_t extraOffset() const {
    return offset + vyx::kSignatureSize + vyx::kFixedHeaderSize + header.nameLength;
  }
  std::size_t dataOffset() const { return extraOffset() + header.extraLength; }
  std::size_t end() const { return dataOffset() + header.compressedSize; }  // the next header
};

// The entries from the archive's start for as long as an entry signature and a whole fixed
// header follow.
std::vector<HeaderAt> WalkHeaders(const std::string& archive);

// The header of the entry of this name; a test failure when there is none.
vyx::FixedHeader HeaderOf(const std::string& archive, const std::string& name);

// The archive CRC of a byte string.
std::uint32_t ArchiveCrc(const std::string& data);

}  // namespace vyxtest

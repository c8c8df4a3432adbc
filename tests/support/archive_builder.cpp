// Crafted VYX archives: the layout comes from the shared format header, every field can be
// given a value the data does not bear out.
#include "tests/support/archive_builder.h"

#include <gtest/gtest.h>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"

namespace vyxtest {

namespace {

void AppendBytes(std::string& out, const std::uint8_t* p, std::size_t n) {
  out.append(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// Appends one entry in the order signature, fixed header, name, extra, data. Lengths and sizes in
// the header are mere claims: a forced value changes the header field while the strings go in
// whole, so an entry can promise more or fewer bytes than follow.
ArchiveBuilder& ArchiveBuilder::Add(const EntrySpec& entry) {
  vyx::FixedHeader h;
  h.versionNeeded = entry.versionNeeded;
  h.generalFlags = entry.generalFlags;
  h.method = entry.method;
  h.fileTime = entry.fileTime;
  h.fileDate = entry.fileDate;
  // A separate flag decides, not the value, so that a CRC of 0 can be forced as well.
  h.crc = entry.crcGiven ? entry.crc : ArchiveCrc(entry.data);
  const auto size = static_cast<std::uint32_t>(entry.data.size());
  h.compressedSize = entry.compressedSizeGiven ? entry.compressedSize : size;
  h.uncompressedSize = entry.uncompressedSizeGiven ? entry.uncompressedSize : size;
  // Without a forced value the length is cut to 16 bits: a name of 65537 bytes would be recorded
  // as 1.
  h.nameLength =
      entry.nameLengthGiven ? entry.nameLength : static_cast<std::uint16_t>(entry.name.size());
  h.extraLength =
      entry.extraLengthGiven ? entry.extraLength : static_cast<std::uint16_t>(entry.extra.size());

  const std::uint8_t signature[vyx::kSignatureSize] = {0x11, 0x11, 0x11, 0x11};
  AppendBytes(bytes_, signature, sizeof signature);
  const auto fixed = vyx::EncodeFixedHeader(h);
  AppendBytes(bytes_, fixed.data(), fixed.size());
  bytes_ += entry.name;
  bytes_ += entry.extra;
  bytes_ += entry.data;
  return *this;
}

EntrySpec PackedEntrySpec(const std::string& name, std::uint16_t method, const std::string& data,
                          const std::string& output) {
  EntrySpec e;
  e.name = name;
  e.method = method;
  e.data = data;
  e.crcGiven = true;
  e.crc = ArchiveCrc(output);
  e.uncompressedSizeGiven = true;
  e.uncompressedSize = static_cast<std::uint32_t>(output.size());
  return e;
}

ArchiveBuilder& ArchiveBuilder::Stored(const std::string& name, const std::string& data) {
  EntrySpec entry;
  entry.name = name;
  entry.data = data;
  return Add(entry);
}

ArchiveBuilder& ArchiveBuilder::Raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

ArchiveBuilder& ArchiveBuilder::End() {
  // Plain appending, so Add or Raw may still follow and put bytes behind the end signature.
  bytes_ += std::string(vyx::kSignatureSize, '\x22');
  return *this;
}

std::vector<HeaderAt> WalkHeaders(const std::string& archive) {
  std::vector<HeaderAt> entries;
  std::size_t pos = 0;
  while (pos + vyx::kSignatureSize + vyx::kFixedHeaderSize <= archive.size() &&
         archive.compare(pos, vyx::kSignatureSize, "\x11\x11\x11\x11") == 0) {
    HeaderAt e;
    e.offset = pos;
    e.header = vyx::DecodeFixedHeader(
        reinterpret_cast<const std::uint8_t*>(archive.data() + pos + vyx::kSignatureSize));
    e.name = archive.substr(pos + vyx::kSignatureSize + vyx::kFixedHeaderSize, e.header.nameLength);
    pos = e.end();
    entries.push_back(std::move(e));
  }
  return entries;
}

vyx::FixedHeader HeaderOf(const std::string& archive, const std::string& name) {
  for (const HeaderAt& e : WalkHeaders(archive)) {
    if (e.name == name) return e.header;
  }
  ADD_FAILURE() << name << " not found";
  return {};
}

std::uint32_t ArchiveCrc(const std::string& data) {
  return vyx::Crc(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace vyxtest

#include "maker/archive_file.h"

#include <array>

namespace vyxa {
namespace {

bool IsSignature(std::span<const std::uint8_t> bytes, std::uint16_t word) {
  return vyx::LoadU16(&bytes[0]) == word && vyx::LoadU16(&bytes[2]) == word;
}

}  // namespace

void AppendEntry(std::vector<std::uint8_t>& out, const std::string& storedName, DosStamp stamp,
                 std::uint32_t crc, std::uint32_t uncompressedSize, const EncodedEntry& entry) {
  std::array<std::uint8_t, vyx::kSignatureSize> sig{};
  vyx::StoreU16(&sig[0], vyx::kEntrySignatureWord);
  vyx::StoreU16(&sig[2], vyx::kEntrySignatureWord);
  out.insert(out.end(), sig.begin(), sig.end());
  vyx::FixedHeader h;
  h.versionNeeded = kVersionNeeded;
  h.method = entry.method;
  h.fileTime = stamp.fileTime;
  h.fileDate = stamp.fileDate;
  h.crc = crc;
  h.compressedSize = static_cast<std::uint32_t>(entry.data.size());
  h.uncompressedSize = uncompressedSize;
  h.nameLength = static_cast<std::uint16_t>(storedName.size());
  const auto fixed = vyx::EncodeFixedHeader(h);
  out.insert(out.end(), fixed.begin(), fixed.end());
  out.insert(out.end(), storedName.begin(), storedName.end());
  out.insert(out.end(), entry.data.begin(), entry.data.end());
}

void AppendEndSignature(std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, vyx::kSignatureSize> sig{};
  vyx::StoreU16(&sig[0], vyx::kEndSignatureWord);
  vyx::StoreU16(&sig[2], vyx::kEndSignatureWord);
  out.insert(out.end(), sig.begin(), sig.end());
}

ArchiveWalk WalkArchive(std::span<const std::uint8_t> archive) {
  ArchiveWalk walk;
  std::size_t pos = 0;
  const std::size_t size = archive.size();
  for (;;) {
    if (size - pos < vyx::kSignatureSize) {
      walk.problem = pos == size ? "no end signature" : "cut off inside a signature";
      return walk;
    }
    const auto sig = archive.subspan(pos, vyx::kSignatureSize);
    if (IsSignature(sig, vyx::kEndSignatureWord)) {
      walk.complete = true;
      return walk;
    }
    if (!IsSignature(sig, vyx::kEntrySignatureWord)) {
      walk.problem = "missing or invalid entry header at offset " + std::to_string(pos);
      return walk;
    }
    pos += vyx::kSignatureSize;
    if (size - pos < vyx::kFixedHeaderSize) {
      walk.problem = "cut off inside an entry header";
      return walk;
    }
    ArchiveEntry entry;
    entry.header = vyx::DecodeFixedHeader(&archive[pos]);
    pos += vyx::kFixedHeaderSize;
    if (entry.header.nameLength > vyx::kMaxNameLength) {
      walk.problem = "a name longer than 255 bytes";
      return walk;
    }
    if (entry.header.extraLength > vyx::kMaxExtraLength) {
      walk.problem = "an extra field longer than 255 bytes";
      return walk;
    }
    const std::size_t fieldBytes = std::size_t{entry.header.nameLength} + entry.header.extraLength;
    if (size - pos < fieldBytes) {
      walk.problem = "cut off inside an entry header";
      return walk;
    }
    entry.name.assign(reinterpret_cast<const char*>(&archive[pos]), entry.header.nameLength);
    pos += fieldBytes;
    entry.dataOffset = pos;
    const std::size_t left = size - pos;
    entry.dataAvailable = entry.header.compressedSize < left ? entry.header.compressedSize : left;
    const bool cut = entry.dataAvailable < entry.header.compressedSize;
    pos += entry.dataAvailable;
    walk.entries.push_back(std::move(entry));
    if (cut) {
      walk.problem = "cut off inside the data of " + walk.entries.back().name;
      return walk;
    }
  }
}

}  // namespace vyxa

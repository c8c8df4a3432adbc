// Writing a VYX archive entry by entry, and walking an existing one with every offset checked,
// so that a damaged archive can be listed, tested and extracted without reading past its end.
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

// The archive a name on the command line means: with ".VYX" added when it has no period
// anywhere, as the extractor reads it.
std::string ArchivePathOf(const std::string& given);

// Writes all of bytes to a file descriptor, however the system splits the write.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error);

// Signature, fixed header, name and data of one entry.
void AppendEntry(std::vector<std::uint8_t>& out, const std::string& storedName, DosStamp stamp,
                 std::uint32_t crc, std::uint32_t uncompressedSize, const EncodedEntry& entry);
void AppendEndSignature(std::vector<std::uint8_t>& out);

// The archive being made. It goes entry by entry into a new file of its own (never one that a
// name already points to) beside the target, and takes the target's place only on Commit; a
// writer that is not committed removes its file.
class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // error: why it failed, for every call that returns false.
  bool Open(const std::string& archivePath, std::string& error);
  bool Add(const std::string& storedName, DosStamp stamp, std::uint32_t crc,
           std::uint32_t uncompressedSize, const EncodedEntry& entry, std::string& error);
  bool Commit(std::string& error);

 private:
  bool Write(std::span<const std::uint8_t> bytes, std::string& error);
  bool Flush(std::string& error);
  void Discard();

  int fd_ = -1;
  std::string target_;
  std::string temp_;
  unsigned mode_ = 0;  // the permissions the archive gets
  std::vector<std::uint8_t> buffer_;
};

// The whole archive file in memory; false with the reason in error.
bool LoadArchive(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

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

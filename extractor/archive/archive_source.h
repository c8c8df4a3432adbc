// Where the archive reader's bytes come from: the archive file through the DOS layer, or a
// block of memory for tests and fuzzers. The reader asks its source once per block and once
// per skip that leaves its buffer, never per byte, so a virtual call here costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/dos.h"
#include "platform/short_string.h"

namespace vyxo {

class ArchiveSource {
 public:
  // Up to count bytes into buffer; got tells how many. 0 bytes means the end of the data; fewer
  // than count is not the end.
  virtual platform::ResultCode Read(std::uint8_t* buffer, std::uint16_t count,
                                    std::uint16_t& got) = 0;
  // Where the next byte that Read gives lies, from the start. 64-bit: an archive may be of any
  // length, as no field of the format holds an offset.
  virtual platform::ResultCode Position(std::int64_t& position) = 0;
  // From the start; a position beyond the end is allowed (reads then give nothing).
  virtual platform::ResultCode Seek(std::int64_t position) = 0;
  virtual platform::ResultCode Close() = 0;
  // The file open on the host, when the bytes come from one: no output may replace it.
  virtual const platform::DosFile* File() const { return nullptr; }

 protected:
  ~ArchiveSource() = default;
};

// The archive file, opened for reading with the deny-none sharing mode.
class DosFileSource final : public ArchiveSource {
 public:
  explicit DosFileSource(platform::Dos& dos) : dos_(dos) {}
  DosFileSource(const DosFileSource&) = delete;
  DosFileSource& operator=(const DosFileSource&) = delete;

  platform::ResultCode Open(const platform::ShortString& name);
  platform::ResultCode Read(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) override;
  platform::ResultCode Position(std::int64_t& position) override;
  platform::ResultCode Seek(std::int64_t position) override;
  platform::ResultCode Close() override;
  const platform::DosFile* File() const override { return &file_; }

 private:
  platform::Dos& dos_;
  platform::DosFile file_;
};

// A block of memory, which must outlive the source. readSize, when set, decides how many bytes
// each read gives (it is held to 1..count while data is left), so that a test or a fuzzer can
// put block ends and short reads wherever it likes.
class MemorySource final : public ArchiveSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::function<std::uint16_t(std::uint16_t count)> readSize;

  platform::ResultCode Read(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) override;
  platform::ResultCode Position(std::int64_t& position) override;
  platform::ResultCode Seek(std::int64_t position) override;
  platform::ResultCode Close() override { return platform::result::kOk; }

  std::size_t reads() const { return reads_; }      // Read calls, the ones at the end included
  std::size_t consumed() const { return offset_; }  // bytes handed out or passed over so far

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;  // may lie beyond size_ after a seek
  std::size_t reads_ = 0;
};

}  // namespace vyxo

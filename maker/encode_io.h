// What the encoders read from and write to, so that no input and no output is ever held whole:
// the input read in blocks (once from a pipe, as often as needed from a file), the size limit
// kept while it is read, and output in blocks to a sink, or to a spill buffer that goes to a
// temporary file once it outgrows its memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "maker/unique_fd.h"

namespace vyxa {

struct JobControl;

// What one read of the input gave: the entry's CRC and size.
struct InputRead {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

struct ReduceScratch;

// Where an encoding job reports, where it may spill what it holds, and the tables it may reuse
// (null: its own).
struct EncodeContext {
  JobControl* control = nullptr;
  std::string spillDirectory;  // empty: the current directory
  ReduceScratch* scratch = nullptr;
};

// Files of this size or more cannot be stored: the format's sizes are signed 32-bit counts.
inline constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 31;
// The error of an encoder that ended because its job was told to stop.
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kTooLarge =
    "refused: files of 2 GiB (2^31 bytes) or more cannot be stored";

// Shared between an encoding job and whoever waits for it: the bytes of input it has read so
// far (over all its passes), and a request to stop early.
struct JobControl {
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
};

// The input of one entry: a block of memory, a file read with pread (any number of passes,
// also from several threads at once), or a stream read once.
class InputSource {
 public:
  static InputSource Memory(std::span<const std::uint8_t> bytes);
  InputSource() = default;

  // Opens a regular file, or a FIFO when fifo is set (it then waits for a writer). The file
  // must still be what it was when it was looked at: a name that has become a FIFO since is
  // refused, and does not hang the run.
  bool Open(const std::string& path, bool fifo, std::string& error);
  // A stream's data copied to an unlinked temporary file in directory, so that it can be read
  // again; the size limit holds while it is copied. read, when given, is told the bytes copied
  // so far after each block. temporaryFailed, when given, is set when the failure was the
  // temporary file's (a full disk) rather than the stream's.
  bool Spool(const std::string& directory, std::string& error, bool* temporaryFailed = nullptr,
             const std::function<void(std::uint64_t)>& read = {});

  bool rereadable() const { return inMemory_ || seekable_; }
  // The size from which the input is refused, kSizeLimit unless a test wants less.
  void SetSizeLimit(std::uint64_t limit) { limit_ = limit; }
  std::uint64_t sizeHint() const { return sizeHint_; }  // the size when opened (0 for a stream)
  // The time of the last change, as the file tells it now.
  std::time_t ModificationTime() const;

 private:
  friend class InputPass;
  bool inMemory_ = false;
  const std::uint8_t* memory_ = nullptr;
  std::size_t memorySize_ = 0;
  std::shared_ptr<UniqueFd> fd_;
  bool seekable_ = false;
  bool streamUsed_ = false;
  std::uint64_t sizeHint_ = 0;
  std::uint64_t limit_ = kSizeLimit;
};

// One read of an input from its start, block by block, with the CRC and the size of what it
// gave. The size limit holds for every block: a file that grows while it is read is refused as
// soon as it reaches the limit, before anything more is read.
class InputPass {
 public:
  InputPass(InputSource& source, JobControl* control);

  // Up to n bytes into to; 0 at the end of the data, after a failure, or once the job was told
  // to stop.
  std::size_t Read(std::uint8_t* to, std::size_t n);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Ended because the job was told to stop: what it gave is not the whole input.
  bool stopped() const { return stopped_; }
  std::uint64_t size() const { return offset_; }  // bytes given so far
  std::uint32_t Crc() const { return ~crc_; }     // archive CRC of the bytes given so far

 private:
  InputSource& source_;
  JobControl* control_;
  std::uint64_t offset_ = 0;
  std::uint32_t crc_ = 0xFFFFFFFFu;
  bool ended_ = false;
  bool stopped_ = false;
  std::string error_;
};

// Where encoded bytes go.
class ByteSink {
 public:
  // false when the bytes could not be taken; the sink says why in error().
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  virtual const std::string& error() const = 0;

 protected:
  ~ByteSink() = default;
};

// Bytes kept in memory, for encoding in memory.
class VectorSink final : public ByteSink {
 public:
  bool Write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
  const std::string& error() const override { return error_; }

  std::vector<std::uint8_t> bytes;

 private:
  std::string error_;
};

// Bytes in memory up to a bound, and beyond it in an unlinked temporary file in a directory
// (the archive's, which has room for the archive anyway), to be read back as often as needed.
class SpillBuffer final : public ByteSink {
 public:
  static constexpr std::size_t kDefaultMemory = std::size_t{1} << 20;

  explicit SpillBuffer(std::string directory, std::size_t memory = kDefaultMemory)
      : directory_(std::move(directory)), memoryLimit_(memory) {}

  bool Write(std::span<const std::uint8_t> bytes) override;
  const std::string& error() const override { return error_; }
  std::uint64_t size() const { return size_; }
  // Every byte, in order, in blocks to read(block) until it returns false; false when the
  // temporary file could not be read back or read refused a block.
  template <class Reader>
  bool ReadBack(Reader&& read);
  bool CopyTo(ByteSink& sink);
  void Clear();

 private:
  bool ReadFileBlock(std::uint64_t offset, std::vector<std::uint8_t>& block);

  std::string directory_;
  std::size_t memoryLimit_;
  std::vector<std::uint8_t> memory_;
  UniqueFd file_;
  std::vector<std::uint8_t> pending_;  // file bytes not yet written
  std::uint64_t size_ = 0;
  std::string error_;
};

template <class Reader>
bool SpillBuffer::ReadBack(Reader&& read) {
  if (!memory_.empty() && !read(std::span<const std::uint8_t>(memory_))) return false;
  if (!file_.valid()) return true;
  std::vector<std::uint8_t> block;
  for (std::uint64_t at = 0; at < size_ - memory_.size(); at += block.size()) {
    if (!ReadFileBlock(at, block)) return false;
    if (!read(std::span<const std::uint8_t>(block))) return false;
  }
  return true;
}

// A new temporary file in directory that has no name (or whose name is gone at once).
bool OpenAnonymousFile(const std::string& directory, UniqueFd& fd, std::string& error);

// LSB-first bit packing into blocks handed to a sink as they fill. The output is refused once it
// would exceed bound bytes (the largest compressed size an entry may have, or less when storing
// would be smaller): the job is then told to stop, as nothing it makes can be used.
class EncoderOutput {
 public:
  EncoderOutput(ByteSink& sink, std::uint64_t bound, JobControl* control = nullptr);

  // The low n bits (0..24) of value.
  void Put(std::uint32_t value, unsigned n) {
    acc_ |= static_cast<std::uint64_t>(value & ((1u << n) - 1u)) << used_;
    used_ += n;
    if (used_ >= 32) {
      for (int k = 0; k < 4; ++k) block_[fill_++] = static_cast<std::uint8_t>(acc_ >> (8 * k));
      acc_ >>= 32;
      used_ -= 32;
      if (fill_ + 4 > kBlock) Drain();
    }
  }
  // Whole bytes as they are (the bit position must be at a byte boundary).
  void PutBytes(std::span<const std::uint8_t> bytes);
  // The rest, a partial last byte padded with zero bits; false when the sink failed or the
  // output outgrew its bound.
  bool Finish();
  std::uint64_t bytes() const { return flushed_ + fill_ + (used_ + 7) / 8; }
  bool failed() const { return failed_; }
  bool tooLarge() const { return tooLarge_; }  // failed by outgrowing the bound
  std::string Error() const;

 private:
  static constexpr std::size_t kBlock = 65536;
  void Drain();

  ByteSink& sink_;
  std::uint64_t bound_;
  JobControl* control_;
  std::unique_ptr<std::uint8_t[]> block_ = std::make_unique<std::uint8_t[]>(kBlock);
  std::size_t fill_ = 0;
  std::uint64_t acc_ = 0;
  unsigned used_ = 0;
  std::uint64_t flushed_ = 0;
  bool failed_ = false;
  bool tooLarge_ = false;
};

// The input as the encoders walk it: a buffer over a pass that keeps some bytes behind the
// current position and reads ahead block by block. Positions count from the start of the input.
class InputWindow {
 public:
  // history: bytes kept before the position; block: how much is read ahead at a time, the
  // most that Fill may be asked for; zeros: that many zero bytes before the input, which then
  // starts at position zeros.
  InputWindow(InputPass& pass, std::size_t history, std::size_t block = std::size_t{1} << 18,
              std::size_t zeros = 0);
  // The same over a buffer kept from one input to the next (its earlier bytes are of no
  // account).
  InputWindow(InputPass& pass, std::vector<std::uint8_t>& storage, std::size_t history,
              std::size_t block, std::size_t zeros);

  // Makes at least `want` bytes from pos available (fewer only at the end of the input); the
  // history bytes before pos, where pos has them, stay. Returns the end of the bytes available.
  std::uint64_t Fill(std::uint64_t pos, std::size_t want) {
    if (end() - pos >= want || ended_) return end();
    return Refill(pos, want);
  }
  // The byte at a position that Fill made available.
  const std::uint8_t* At(std::uint64_t pos) const { return &buffer_[pos - base_]; }
  std::uint64_t end() const { return base_ + count_; }
  bool ended() const { return ended_; }  // the input has no more bytes after end()

 private:
  std::uint64_t Refill(std::uint64_t pos, std::size_t want);

  InputPass& pass_;
  std::size_t history_;
  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>& buffer_;
  std::uint64_t base_ = 0;  // position of buffer_[0]
  std::size_t count_ = 0;
  bool ended_ = false;
};

}  // namespace vyxa

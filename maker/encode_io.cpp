#include "maker/encode_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "extractor/archive/crc.h"
#include "maker/signal_cleanup.h"
#include "maker/unique_fd.h"

namespace vyxa {
namespace {

constexpr std::size_t kSpoolBlock = std::size_t{1} << 16;

// A read that the system cut short by a signal is taken up again.
ssize_t ReadSome(int fd, std::uint8_t* to, std::size_t n, const std::uint64_t* offset) {
  for (;;) {
    // With an offset the read is a pread, which leaves the descriptor's file position alone, so
    // several passes can share one descriptor. A stream has no offset and takes plain read.
    const ssize_t got =
        offset != nullptr ? pread(fd, to, n, static_cast<off_t>(*offset)) : read(fd, to, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Without the dot, an empty directory would turn the pattern "/.vyxa-spool.XXXXXX" into a name in
// the root directory.
std::string DirectoryOf(const std::string& directory) {
  return directory.empty() ? "." : directory;
}

}  // namespace

bool OpenAnonymousFile(const std::string& directory, UniqueFd& fd, std::string& error) {
  const std::string dir = DirectoryOf(directory);
#ifdef O_TMPFILE
  fd = UniqueFd(open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return true;
#endif
  // File systems without unnamed files: a new name of our own, removed at once (no signal
  // comes in between).
  std::string pattern = dir + "/.vyxa-spool.XXXXXX";
  const SignalBlock block;
  fd = UniqueFd(mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) {
    error = std::string("cannot make a temporary file in ") + dir + ": " + std::strerror(errno);
    return false;
  }
  unlink(pattern.c_str());
  return true;
}

// The bytes are not copied, so they must outlive the source and every pass over it.
InputSource InputSource::Memory(std::span<const std::uint8_t> bytes) {
  InputSource s;
  s.inMemory_ = true;
  s.memory_ = bytes.data();
  s.memorySize_ = bytes.size();
  s.sizeHint_ = bytes.size();
  return s;
}

bool InputSource::Open(const std::string& path, bool fifo, std::string& error) {
  // O_NONBLOCK for what should be a regular file: a name that has become a FIFO since it was
  // looked at must not hang the run. A FIFO named as such is waited for, as any reader would.
  const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK);
  fd_ = std::make_shared<UniqueFd>(open(path.c_str(), flags));
  if (!fd_->valid()) {
    error = std::strerror(errno);
    return false;
  }
  // The check is made on the open descriptor, not the path, so it holds for the very file that
  // will be read.
  struct stat st {};
  if (fstat(fd_->get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (fifo ? !S_ISFIFO(st.st_mode) : !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  if (!fifo && static_cast<std::uint64_t>(st.st_size) >= kSizeLimit) {
    error = kTooLarge;
    return false;
  }
  seekable_ = !fifo;
  sizeHint_ = fifo ? 0 : static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool InputSource::Spool(const std::string& directory, std::string& error, bool* temporaryFailed,
                        const std::function<void(std::uint64_t)>& read) {
  UniqueFd spool;
  if (!OpenAnonymousFile(directory, spool, error)) {
    if (temporaryFailed != nullptr) *temporaryFailed = true;
    return false;
  }
  InputPass pass(*this, nullptr);
  std::vector<std::uint8_t> block(kSpoolBlock);
  std::uint64_t copied = 0;
  for (;;) {
    const std::size_t got = pass.Read(block.data(), block.size());
    if (got == 0) break;
    copied += got;
    if (read) read(copied);
    if (!WriteAll(spool.get(), {block.data(), got}, error)) {
      error = "cannot spool: " + error;
      if (temporaryFailed != nullptr) *temporaryFailed = true;
      return false;
    }
  }
  if (pass.failed()) {
    error = pass.error();
    return false;
  }
  fd_ = std::make_shared<UniqueFd>(std::move(spool));
  seekable_ = true;
  sizeHint_ = pass.size();
  return true;
}

std::time_t InputSource::ModificationTime() const {
  struct stat st {};
  if (fd_ == nullptr || fstat(fd_->get(), &st) != 0) return std::time(nullptr);
  return st.st_mtime;
}

InputPass::InputPass(InputSource& source, JobControl* control)
    : source_(source), control_(control) {
  // A stream gives its bytes once: a second pass over it sees none, and says so.
  if (!source_.rereadable()) {
    // The pass starts out failed, so its first Read returns 0 instead of passing for an empty
    // input.
    if (source_.streamUsed_) error_ = "internal: a stream read twice";
    source_.streamUsed_ = true;
  }
}

std::size_t InputPass::Read(std::uint8_t* to, std::size_t n) {
  if (ended_ || !error_.empty() || n == 0) return 0;
  if (control_ != nullptr && control_->stop.load(std::memory_order_relaxed)) {
    ended_ = true;
    stopped_ = true;
    return 0;
  }
  std::size_t got = 0;
  if (source_.inMemory_) {
    const std::size_t left = source_.memorySize_ - static_cast<std::size_t>(offset_);
    got = std::min(n, left);
    if (got > 0) std::memcpy(to, source_.memory_ + offset_, got);
  } else {
    const ssize_t r = ReadSome(source_.fd_->get(), to, n, source_.seekable_ ? &offset_ : nullptr);
    if (r < 0) {
      error_ = std::strerror(errno);
      return 0;
    }
    got = static_cast<std::size_t>(r);
  }
  if (got == 0) {
    ended_ = true;
    return 0;
  }
  if (offset_ + got >= source_.limit_) {
    error_ = kTooLarge;  // it grew while it was read
    return 0;
  }
  crc_ = vyx::CrcUpdateRun(crc_, to, got);
  offset_ += got;
  if (control_ != nullptr) control_->done.fetch_add(got, std::memory_order_relaxed);
  return got;
}

bool SpillBuffer::Write(std::span<const std::uint8_t> bytes) {
  if (!error_.empty()) return false;
  size_ += bytes.size();
  // Once the file exists nothing more goes to memory, even if it would fit, because the order is
  // memory, file, pending. With a limit of 100 and 80 bytes held, a write of 30 opens the file,
  // and a later write of 5 follows it there.
  if (!file_.valid() && memory_.size() + bytes.size() <= memoryLimit_) {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    return true;
  }
  if (!file_.valid() && !OpenAnonymousFile(directory_, file_, error_)) return false;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  if (pending_.size() >= kSpoolBlock) {
    if (!WriteAll(file_.get(), pending_, error_)) return false;
    pending_.clear();
  }
  return true;
}

// The offset counts from the start of the file part, not of all the data, and must not exceed that
// part's length, or the subtraction wraps. At the end the block comes back empty with true.
bool SpillBuffer::ReadFileBlock(std::uint64_t offset, std::vector<std::uint8_t>& block) {
  if (!pending_.empty()) {
    if (!WriteAll(file_.get(), pending_, error_)) return false;
    pending_.clear();
    pending_.shrink_to_fit();
  }
  const std::uint64_t left = size_ - memory_.size() - offset;
  block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kSpoolBlock)));
  std::size_t done = 0;
  while (done < block.size()) {
    const std::uint64_t at = offset + done;
    const ssize_t got = ReadSome(file_.get(), block.data() + done, block.size() - done, &at);
    if (got <= 0) {
      error_ = got < 0 ? std::strerror(errno) : "temporary file cut short";
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool SpillBuffer::CopyTo(ByteSink& sink) {
  return ReadBack([&](std::span<const std::uint8_t> block) { return sink.Write(block); });
}

void SpillBuffer::Clear() {
  memory_.clear();
  memory_.shrink_to_fit();
  pending_.clear();
  pending_.shrink_to_fit();
  file_.Reset();
  size_ = 0;
  error_.clear();
}

EncoderOutput::EncoderOutput(ByteSink& sink, std::uint64_t bound, JobControl* control)
    : sink_(sink), bound_(bound), control_(control) {}

// After a failure the block is still emptied but its bytes are dropped, so an encoder can run on
// without checking each write.
void EncoderOutput::Drain() {
  if (failed_) {
    fill_ = 0;
    return;
  }
  // Tested before the write, so the sink never receives more than bound_ bytes; exactly bound_ is
  // accepted.
  if (flushed_ + fill_ > bound_) {
    failed_ = true;
    tooLarge_ = true;
  } else if (!sink_.Write({block_.get(), fill_})) {
    failed_ = true;
  }
  if (failed_ && control_ != nullptr) control_->stop.store(true, std::memory_order_relaxed);
  flushed_ += fill_;
  fill_ = 0;
}

// The caller must be at a byte boundary: 1 to 7 leftover bits would stay in the accumulator and
// come out after these bytes.
void EncoderOutput::PutBytes(std::span<const std::uint8_t> bytes) {
  // Whole bytes still in the accumulator go first.
  while (used_ >= 8) {
    block_[fill_++] = static_cast<std::uint8_t>(acc_);
    acc_ >>= 8;
    used_ -= 8;
  }
  for (std::size_t at = 0; at < bytes.size();) {
    if (fill_ == kBlock) Drain();
    const std::size_t n = std::min(bytes.size() - at, kBlock - fill_);
    std::memcpy(block_.get() + fill_, bytes.data() + at, n);
    fill_ += n;
    at += n;
  }
}

bool EncoderOutput::Finish() {
  // The last partial byte takes a whole one: 11 bits left give two bytes, the second holding 3
  // bits.
  while (used_ > 0) {
    if (fill_ == kBlock) Drain();
    block_[fill_++] = static_cast<std::uint8_t>(acc_);
    acc_ >>= 8;
    used_ = used_ > 8 ? used_ - 8 : 0;
  }
  Drain();
  return !failed_;
}

std::string EncoderOutput::Error() const {
  if (tooLarge_) return "compressed, it would be 2 GiB or more (-m store or best stores it)";
  return sink_.error();
}

InputWindow::InputWindow(InputPass& pass, std::size_t history, std::size_t block, std::size_t zeros)
    : pass_(pass),
      history_(history),
      own_(std::max(history, zeros) + 2 * block),
      buffer_(own_),
      count_(zeros) {}

InputWindow::InputWindow(InputPass& pass, std::vector<std::uint8_t>& storage, std::size_t history,
                         std::size_t block, std::size_t zeros)
    : pass_(pass), history_(history), buffer_(storage), count_(zeros) {
  buffer_.resize(std::max(history, zeros) + 2 * block);
  std::fill_n(buffer_.begin(), zeros, std::uint8_t{0});
}

// Moves the data, so pointers into the buffer from before the call are stale. With history 100,
// base_ 0 and pos 300, 200 bytes are dropped and base_ becomes 200. The result may be less than
// pos + want when the input ends or the buffer is full.
std::uint64_t InputWindow::Refill(std::uint64_t pos, std::size_t want) {
  // Keep the history before pos, move it to the front, and read to the end of the buffer.
  const std::uint64_t keepFrom = pos - base_ > history_ ? pos - history_ : base_;
  const auto drop = static_cast<std::size_t>(keepFrom - base_);
  if (drop > 0) {
    std::memmove(buffer_.data(), buffer_.data() + drop, count_ - drop);
    count_ -= drop;
    base_ = keepFrom;
  }
  while (count_ < buffer_.size() && end() - pos < want) {
    const std::size_t got = pass_.Read(buffer_.data() + count_, buffer_.size() - count_);
    if (got == 0) {
      // Also set when the pass failed or was stopped, since Read returns 0 for those too.
      ended_ = true;
      break;
    }
    count_ += got;
  }
  return end();
}

}  // namespace vyxa

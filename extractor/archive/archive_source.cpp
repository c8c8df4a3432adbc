#include "extractor/archive/archive_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vyxo {

platform::ResultCode DosFileSource::Open(const platform::ShortString& name) {
  dos_.OpenRead(file_, name);
  return dos_.TakeResult();
}

platform::ResultCode DosFileSource::Read(std::uint8_t* buffer, std::uint16_t count,
                                         std::uint16_t& got) {
  got = dos_.ReadBlock(file_, buffer, count);
  return dos_.TakeResult();
}

platform::ResultCode DosFileSource::Position(std::int64_t& position) {
  position = dos_.Position(file_);
  return dos_.TakeResult();
}

platform::ResultCode DosFileSource::Seek(std::int64_t position) {
  dos_.Seek(file_, position);
  return dos_.TakeResult();
}

platform::ResultCode DosFileSource::Close() {
  dos_.Close(file_);
  return dos_.TakeResult();
}

platform::ResultCode MemorySource::Read(std::uint8_t* buffer, std::uint16_t count,
                                        std::uint16_t& got) {
  ++reads_;
  got = 0;
  if (offset_ >= size_ || count == 0) return platform::result::kOk;
  std::size_t n = std::min<std::size_t>(count, size_ - offset_);
  // The clamp keeps the answer at 1 or more, because 0 would tell the reader that the data has
  // ended. With 10 bytes left and 8192 requested, an answer of 500 gives 10.
  if (readSize) n = std::clamp<std::size_t>(readSize(count), 1, n);
  std::memcpy(buffer, data_ + offset_, n);
  offset_ += n;
  got = static_cast<std::uint16_t>(n);
  return platform::result::kOk;
}

platform::ResultCode MemorySource::Position(std::int64_t& position) {
  if (std::uint64_t{offset_} > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    position = 0;
    return platform::result::kGeneralFailure;
  }
  position = static_cast<std::int64_t>(offset_);
  return platform::result::kOk;
}

platform::ResultCode MemorySource::Seek(std::int64_t position) {
  if (position < 0) return 25;  // DOS's code for a seek it cannot make
  // Anywhere past the end reads nothing; a size_t narrower than the position keeps it past.
  offset_ = static_cast<std::size_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(position), std::numeric_limits<std::size_t>::max()));
  return platform::result::kOk;
}

}  // namespace vyxo

// A file descriptor with one owner, and a write that does not stop short: what every file the
// maker reads, writes or spools goes through.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vyxa {

// A file descriptor with one owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

// Writes all of bytes to a file descriptor, however the system splits the write.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace vyxa

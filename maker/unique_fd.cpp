/*
 * Repeats write from where the last one stopped until all bytes are out or an error ends it.
 */
#include "maker/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vyxa {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero also ends the loop, which might otherwise spin without progress.
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vyxa

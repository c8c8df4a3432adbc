// A file descriptor with one owner, and a write that does not stop short: what every file the
// maker reads, writes or spools goes through.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/host_files.h"

namespace vyxa {

// A file descriptor with one owner: the one type of the platform's way to host files, which the
// output tree walks with.
using UniqueFd = platform::host::UniqueFd;

// Writes all of bytes to a file descriptor, however the system splits the write.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace vyxa

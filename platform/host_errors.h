// Host errors as DOS result codes.
#pragma once

#include <cstdint>

namespace platform {

// forWrite: a lack of space is a short write (101), as DOS reports it.
std::uint16_t ResultFromErrno(int error, bool forWrite);
// An error of a change made through host_files.h: ENOENT is a directory missing on the way (a
// create can miss nothing else), and a link not followed, a file with other names, a mount
// point (what is mounted there is not written through) or a name that kept changing are
// access denied.
std::uint16_t ResultFromChange(int error);

}  // namespace platform

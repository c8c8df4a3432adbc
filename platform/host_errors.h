// Host errors as DOS result codes.
#pragma once

#include <cstdint>

namespace platform {

// forWrite: a lack of space is a short write (101), as DOS reports it.
std::uint16_t ResultFromErrno(int error, bool forWrite);

}  // namespace platform

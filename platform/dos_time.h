// DOS time stamps (packed date and time, local time) as host times, by one fixed rule.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// The instant a packed stamp (time in the low word, date in the high word) names in the
// host's local time zone. False for a stamp whose fields are out of range (month 0 or 13 to
// 15, day 0 or past the month's end, hour 24 and above, minute 60 and above): such a stamp
// names no instant. Seconds of 60 and 62 are that many seconds past the minute. In the hour
// that comes twice when the clocks go back, the first occurrence; in the hour that does not
// exist when they go forward, the instant the clocks jump to.
bool DosStampToTime(std::uint32_t packedStamp, std::time_t& when);

}  // namespace platform

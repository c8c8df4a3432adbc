#include "platform/dos_time.h"

#include <cstdint>
#include <initializer_list>

namespace platform {
namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {  // month 1..12
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A wall-clock reading as seconds on a uniform scale, to compare readings: the civil date's
// days counted from 1970-01-01 (proleptic Gregorian, as the zone's rules are).
std::time_t WallSeconds(int year, int month, int day, int hour, int minute, int second) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;  // the years here are positive
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// The offset from universal time that the zone shows at t.
long OffsetAt(std::time_t t) {
  std::tm tm = {};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

std::time_t WallSecondsAt(std::time_t t) { return t + OffsetAt(t); }

// The instant for a wall reading taken as standard (isdst 0) or daylight time (isdst 1);
// whether the reading is really shown at that instant is checked by the caller.
bool Interpret(const std::tm& wall, int isdst, std::time_t& when) {
  std::tm tm = wall;
  tm.tm_isdst = isdst;
  when = std::mktime(&tm);
  return when != static_cast<std::time_t>(-1);
}

}  // namespace

bool DosStampToTime(std::uint32_t packedStamp, std::time_t& when) {
  const unsigned time = packedStamp & 0xFFFFu;
  const unsigned date = packedStamp >> 16;
  const int year = static_cast<int>(date >> 9) + 1980;
  const int month = static_cast<int>((date >> 5) & 0x0F);
  const int day = static_cast<int>(date & 0x1F);
  const int hour = static_cast<int>(time >> 11);
  const int minute = static_cast<int>((time >> 5) & 0x3F);
  const int second = static_cast<int>((time & 0x1F) * 2);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59) {
    return false;
  }
  if (second >= 60) {
    // DOS stores a seconds field of 30 or 31 as it is given: the instant that many seconds
    // past the minute, which may lie in the next minute's hour or day, or past a change of
    // the clocks.
    if (!DosStampToTime(packedStamp & ~0x1Fu, when)) return false;
    when += second;
    return true;
  }
  const std::time_t target = WallSeconds(year, month, day, hour, minute, second);

  // Far from any change of the zone's offset a reading is shown at exactly one instant, found
  // with a few look-ups instead of mktime's search. The window is wider than any jump of an
  // offset, so that a reading shown twice, or never, has a change inside it; a zone that changed
  // its offset and back again within two days would be missed.
  constexpr std::time_t kWindow = 2 * 86400;
  const long offset = OffsetAt(target);
  const std::time_t guess = target - offset;
  if (OffsetAt(guess) == offset && OffsetAt(guess - kWindow) == offset &&
      OffsetAt(guess + kWindow) == offset) {
    when = guess;
    return true;
  }

  std::tm wall = {};
  wall.tm_year = year - 1900;
  wall.tm_mon = month - 1;
  wall.tm_mday = day;
  wall.tm_hour = hour;
  wall.tm_min = minute;
  wall.tm_sec = second;

  // Each reading of the clock is shown at no, one or two instants; look at both readings of
  // the zone's offsets and keep those that really show it.
  std::time_t candidates[2];
  int found = 0;
  std::time_t lo = 0, hi = 0;
  bool any = false;
  for (const int isdst : {0, 1}) {
    std::time_t t;
    if (!Interpret(wall, isdst, t)) continue;
    if (!any || t < lo) lo = t;
    if (!any || t > hi) hi = t;
    any = true;
    if (WallSecondsAt(t) == target) candidates[found++] = t;
  }
  if (found == 2) {
    when = candidates[0] < candidates[1] ? candidates[0] : candidates[1];
    return true;
  }
  if (found == 1) {
    when = candidates[0];
    return true;
  }
  if (!any) return false;
  // In a gap: the first instant whose reading is past the one asked for, found between the
  // two interpretations (they lie on both sides of the jump).
  if (WallSecondsAt(hi) < target) return false;
  while (lo < hi) {
    const std::time_t mid = lo + (hi - lo) / 2;
    if (WallSecondsAt(mid) >= target) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  when = lo;
  return true;
}

}  // namespace platform

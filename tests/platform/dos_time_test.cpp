// DOS stamps to host times by one rule, whatever was converted before: the repeated hour's
// first occurrence, the end of the missing hour, and no instant for fields out of range.
#include "platform/dos_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace {

// Central European rules, written out so that no time zone database is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the time zone for as long as it lives and puts the old one back. TZ belongs to the whole
// process, so a test makes its zone before it converts anything, and two zones must end in the
// reverse order of their making.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The old value is copied at once, since setenv may make the pointer from getenv invalid. The
    // comma keeps both assignments under the one condition.
    if (const char* old = std::getenv("TZ"); old != nullptr) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    // tzset makes the C library take up the changed variable; localtime_r need not look at TZ by
    // itself.
    tzset();
  }
  ~TimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  // Tells a TZ that was unset from one set to an empty string, which the destructor must restore
  // differently.
  bool had_ = false;
};

// Packs the fields without checking them, so that tests can build stamps no clock shows. Seconds
// are halved: 58 gives 29, and 62 gives 31, the most that five bits hold. Years must lie in 1980
// to 2107.
std::uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

TEST(DosTimeTest, StampsNameInstantsByOneRule) {
  TimeZone zone(kBerlin);
  struct Case {
    const char* what;
    std::uint32_t stamp;
    std::time_t when;
  };
  // On 31 October 2021 the hour from 2:00 runs twice. 2:30 is taken in summer time, 1635640200,
  // and not an hour later at 1635643800. From 1:59:58 to 3:00:00 therefore takes 7202 seconds. In
  // March 2:30 does not exist and gives the instant of the jump, as 1:59:58 plus two seconds does.
  const std::vector<Case> cases = {
      {"winter", Stamp(1998, 12, 25, 14, 37, 42), 914593062},
      {"summer", Stamp(2021, 7, 1, 12, 0, 0), 1625133600},
      {"the repeated hour: its first occurrence", Stamp(2021, 10, 31, 2, 30, 0), 1635640200},
      {"the missing hour: where the clocks jump to", Stamp(2021, 3, 28, 2, 30, 0), 1616893200},
      {"a leap day", Stamp(2020, 2, 29, 12, 0, 0), 1582974000},
      {"just before the repeated hour", Stamp(2021, 10, 31, 1, 59, 58), 1635638398},
      {"just after it", Stamp(2021, 10, 31, 3, 0, 0), 1635645600},
      {"just before the missing hour", Stamp(2021, 3, 28, 1, 59, 58), 1616893198},
      {"the last stamp DOS can hold", Stamp(2107, 12, 31, 23, 59, 58), 4354815598},
  };
  // The same answer whatever was converted just before.
  for (const std::uint32_t before : {Stamp(2021, 1, 1, 0, 0, 0), Stamp(2021, 8, 1, 0, 0, 0)}) {
    for (const Case& c : cases) {
      std::time_t ignored;
      // C library conversions may remember whether summer time was last in force and settle an
      // ambiguous hour by it. A winter and a summer stamp, converted anew before each case, would
      // bring such a dependence to light.
      ASSERT_TRUE(platform::DosStampToTime(before, ignored));
      std::time_t when = 0;
      ASSERT_TRUE(platform::DosStampToTime(c.stamp, when)) << c.what;
      EXPECT_EQ(when, c.when) << c.what;
    }
  }
}

TEST(DosTimeTest, FieldsOutOfRangeNameNoInstant) {
  // UTC has no missing or repeated hour, so a refusal here can come only from the fields
  // themselves.
  TimeZone zone("UTC0");
  std::time_t when = 0;
  ASSERT_TRUE(platform::DosStampToTime(Stamp(1980, 1, 1, 0, 0, 0), when));
  EXPECT_EQ(when, 315532800);
  // Gives a stamp at midnight; the cases put their hour, minute and seconds into the low half with
  // "|".
  const auto date = [](int year, int month, int day) {
    return static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16;
  };
  // mktime would carry such fields over, making April 31 into May 1, so they have to be refused
  // before it could. Month 15 and hour 31 are the largest their bits hold. Seconds of 60 or 62 are
  // valid by themselves but do not excuse a bad minute or day.
  const struct {
    const char* what;
    std::uint32_t stamp;
  } cases[] = {
      {"month 0", date(2000, 0, 1)},
      {"month 13", date(2000, 13, 1)},
      {"month 15", date(2000, 15, 1)},
      {"day 0", date(2000, 1, 0)},
      {"April 31", date(2000, 4, 31)},
      {"February 29 of a common year", date(2021, 2, 29)},
      {"hour 24", date(2000, 1, 1) | (24u << 11)},
      {"hour 31", date(2000, 1, 1) | (31u << 11)},
      {"minute 60", date(2000, 1, 1) | (60u << 5)},
      {"minute 60 with seconds 62", date(2000, 1, 1) | (60u << 5) | 31u},
      {"April 31 with seconds 60", date(2000, 4, 31) | 30u},
  };
  for (const auto& c : cases) EXPECT_FALSE(platform::DosStampToTime(c.stamp, when)) << c.what;
}

// Seconds fields of 30 and 31, which DOS stores as given: 60 and 62 seconds past the minute,
// into the next minute, hour, day or year, and across a change of the clocks.
TEST(DosTimeTest, SixtyAndSixtyTwoSecondsArePastTheMinute) {
  TimeZone zone(kBerlin);
  // The extra seconds are added to the instant of the minute, not to the clock reading. 2:59:60 in
  // the repeated hour is 1635642000, when the clocks show 2:00 for the second time, and not 3:00,
  // which is an hour later.
  const struct {
    const char* what;
    std::uint32_t stamp;
    std::time_t when;
  } cases[] = {
      {"60 seconds", Stamp(2000, 1, 1, 0, 0, 60), 946681260},
      {"62 seconds", Stamp(2000, 1, 1, 0, 0, 62), 946681262},
      {"into the next year", Stamp(1999, 12, 31, 23, 59, 62), 946681202},
      {"past the missing hour", Stamp(2021, 3, 28, 1, 59, 62), 1616893202},
      {"the repeated hour's first occurrence", Stamp(2021, 10, 31, 2, 59, 60), 1635642000},
      {"past the last stamp DOS can hold", Stamp(2107, 12, 31, 23, 59, 62), 4354815602},
  };
  for (const auto& c : cases) {
    std::time_t when = 0;
    ASSERT_TRUE(platform::DosStampToTime(c.stamp, when)) << c.what;
    EXPECT_EQ(when, c.when) << c.what;
  }
}

TEST(DosTimeTest, AStampThatNamesNoInstantLeavesTheFileItsTime) {
  vyxtest::TempDir c;
  // Declared after the temporary directory and so destroyed first: the process has left the
  // directory before it is removed.
  vyxtest::KeepWorkingDirectory keep;
  ASSERT_EQ(chdir(c.path().c_str()), 0);
  {
    platform::Dos dos(vyxtest::DriveSettings(c.path()), 0, nullptr);
    platform::DosFile f;
    dos.Create(f, "A.TXT");
    ASSERT_TRUE(f.IsOpen());
    // A fixed time in the past, so that the final check tells an untouched file from one stamped
    // with the current time.
    const struct timespec known[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(futimens(f.fd, known), 0);
    // Year 2000, month 13, day 1: the month makes it name no instant. SetFileTime then leaves the
    // file alone and sets no error code either.
    dos.SetFileTime(f, static_cast<std::uint32_t>((20u << 9) | (13u << 5) | 1u) << 16);
    dos.Close(f);
    EXPECT_EQ(dos.TakeResult(), 0);
  }
  struct stat st;
  ASSERT_EQ(stat((c.path() / "A.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

}  // namespace

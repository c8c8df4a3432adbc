// The progress line: when it is drawn and what it says.
#include "maker/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using vyxa::ProgressMeter;

// Checks when ProgressMeter yields a line and how FormatProgress words it. Time points are passed
// in by hand, so no test sleeps or depends on the machine's speed. Update's result tests as false
// while no line is due.
TEST(ProgressMeter, NothingInTheFirstSecondThenAtMostTenLinesASecond) {
  const auto start = vyxa::ProgressClock::time_point{} + 1h;
  ProgressMeter meter(1000, start);
  EXPECT_FALSE(meter.Update(10, start));
  EXPECT_FALSE(meter.Update(500, start + 999ms));
  EXPECT_TRUE(meter.Update(500, start + 1000ms));
  EXPECT_FALSE(meter.Update(510, start + 1099ms));
  EXPECT_TRUE(meter.Update(520, start + 1100ms));

  // Asked every millisecond for two more seconds: one line per tenth of a second.
  int lines = 0;
  // The last line came at 1100 ms, so the next are due at 1200, 1300 and so on up to 3100, which
  // makes 20.
  for (auto t = 1101ms; t < 3101ms; t += 1ms) {
    if (meter.Update(600, start + t)) ++lines;
  }
  EXPECT_EQ(lines, 20);
}

TEST(ProgressMeter, BytesSpeedAndTimeLeft) {
  constexpr std::uint64_t kMiB = 1 << 20;
  EXPECT_EQ(vyxa::FormatProgress(5 * kMiB, 20 * kMiB, 2.0),
            "5.0 MiB of 20.0 MiB  25%  2.5 MiB/s  0:06 left");
  EXPECT_EQ(vyxa::FormatProgress(512, 3000, 1.0), "512 B of 2.9 KiB  17%  512 B/s  0:05 left");
  EXPECT_EQ(vyxa::FormatProgress(kMiB, 7200 * kMiB, 1.0),
            "1.0 MiB of 7.0 GiB  0%  1.0 MiB/s  1:59:59 left");
  EXPECT_EQ(vyxa::FormatProgress(0, kMiB, 1.5), "0 B of 1.0 MiB  0%  0 B/s  --:-- left");
  const auto start = vyxa::ProgressClock::time_point{};
  ProgressMeter meter(4 * kMiB, start);
  EXPECT_EQ(meter.Update(kMiB, start + 2s), "1.0 MiB of 4.0 MiB  25%  512.0 KiB/s  0:06 left");
  // An archive from a pipe: no total, so no share and no time left.
  ProgressMeter piped(vyxa::kUnknownTotal, start);
  EXPECT_EQ(piped.Update(3 * kMiB, start + 999ms), std::nullopt);
  EXPECT_EQ(piped.Update(3 * kMiB, start + 2s), "3.0 MiB  1.5 MiB/s");
  EXPECT_EQ(piped.Update(5 * kMiB, start + 2050ms), std::nullopt);
}

}  // namespace

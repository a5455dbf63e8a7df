#include "zorv/util/clock.h"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(Clock, ManualClockAndEpochConversions) {
  using namespace std::chrono;
  ManualClock clock(system_clock::time_point(milliseconds(1700000000042)));
  EXPECT_EQ(unix_seconds(clock.wall()), 1700000000);
  EXPECT_EQ(unix_millis(clock.wall()), 1700000000042);
  EXPECT_EQ(unix_micros(clock.wall()), 1700000000042000);
  const auto m0 = clock.monotonic();
  clock.advance(seconds(2));
  EXPECT_EQ(unix_millis(clock.wall()), 1700000002042);
  EXPECT_EQ(clock.monotonic() - m0, seconds(2));
  clock.set_wall(system_clock::time_point(milliseconds(-1)));
  EXPECT_TRUE(before_unix_epoch(clock.wall()));
  EXPECT_FALSE(before_unix_epoch(system_clock_source().wall()));
}

}  // namespace
}  // namespace zorv::util

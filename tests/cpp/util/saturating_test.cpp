#include "zorv/util/saturating.h"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(Saturating, Integers) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_add<std::int64_t>(i64max, 1), i64max);
  EXPECT_EQ(saturating_add<std::int64_t>(i64min, -1), i64min);
  EXPECT_EQ(saturating_add<std::int64_t>(2, 3), 5);
  EXPECT_EQ(saturating_add<std::uint64_t>(u64max, 1), u64max);
  EXPECT_EQ(saturating_sub<std::uint64_t>(1, 2), 0u);
  EXPECT_EQ(saturating_sub<std::int64_t>(i64min, 1), i64min);
  EXPECT_EQ(saturating_mul<std::int64_t>(i64max, 2), i64max);
  EXPECT_EQ(saturating_mul<std::int64_t>(i64max, -2), i64min);
  EXPECT_EQ(saturating_mul<std::uint64_t>(u64max, 2), u64max);
  EXPECT_EQ(saturating_mul<std::int64_t>(-4, 5), -20);
}

TEST(Saturating, TimePoints) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  EXPECT_EQ(saturating_add(now, hours::max()), steady_clock::time_point::max());
  EXPECT_EQ(saturating_add(now, seconds(1)), now + seconds(1));
  EXPECT_EQ(saturating_add(steady_clock::time_point::max(), nanoseconds(1)), steady_clock::time_point::max());
  EXPECT_EQ(saturating_sub(steady_clock::time_point::min(), seconds(1)), steady_clock::time_point::min());
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds::max()), nanoseconds::max());
}

}  // namespace
}  // namespace zorv::util

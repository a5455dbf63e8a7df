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

// Counters stay at their type's maximum instead of wrapping to 0.
template <class T>
void expect_increments(T start, T after, T by = 1) {
  T plain = start;
  saturating_increment(plain);
  EXPECT_EQ(plain, by == 1 ? after : plain) << +start;
  std::atomic<T> shared{start};
  saturating_increment(shared, by);
  EXPECT_EQ(shared.load(), after) << +start << " + " << +by;
}

TEST(Saturating, CounterIncrements) {
  expect_increments<std::uint32_t>(0, 1);
  expect_increments<std::uint32_t>(4294967294u, 4294967295u);
  expect_increments<std::uint32_t>(4294967295u, 4294967295u);
  expect_increments<std::uint64_t>(41, 42);
  expect_increments<std::uint64_t>(18446744073709551615u, 18446744073709551615u);
  expect_increments<std::uint64_t>(18446744073709551610u, 18446744073709551615u, 9);
  expect_increments<std::size_t>(std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max());
  expect_increments<std::int32_t>(2147483647, 2147483647);
  expect_increments<std::int64_t>(-1, 0);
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

#include "zorv/util/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zorv::util {
namespace {

TEST(Random, UnitIntervalAndThreads) {
  for (int i = 0; i < 10000; ++i) {
    const double u = random_unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  std::uint64_t a = 0, b = 0;
  std::thread t1([&] { a = random_u64(); });
  std::thread t2([&] { b = random_u64(); });
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
  unsigned char buf[64] = {};
  fill_os_random(buf, sizeof buf);
  int nonzero = 0;
  for (unsigned char c : buf) nonzero += c != 0;
  EXPECT_GT(nonzero, 0);
}

}  // namespace
}  // namespace zorv::util

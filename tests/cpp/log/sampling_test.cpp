/*
 * Checks which records pass sampling. rate_passes is tested with fixed draws and gives exact
 * answers, while should_sample draws at random, so its passes are counted over many calls and
 * compared with bounds. Some targets have a rate of their own that overrides the default passed
 * in.
 */
#include "zorv/log/sampling.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zorv {
namespace {

int passes(float rate, const char* target, int draws) {
  int n = 0;
  for (int i = 0; i < draws; ++i) n += should_sample(rate, target) ? 1 : 0;
  return n;
}

TEST(Sampling, RateBelowADrawPasses) {
  // A draw is a fraction of 2^24 and must be strictly below the rate: 2^23 / 2^24 is exactly 0.5
  // and fails at 0.5. Rate 0 thus passes nothing, and rate 1 passes even the highest draw.
  EXPECT_TRUE(rate_passes(0.5f, 0));
  EXPECT_TRUE(rate_passes(0.5f, (1u << 23) - 1));
  EXPECT_FALSE(rate_passes(0.5f, 1u << 23));
  EXPECT_FALSE(rate_passes(0.0f, 0));
  EXPECT_TRUE(rate_passes(1.0f, (1u << 24) - 1));
}

TEST(Sampling, FixedAndDefaultRates) {
  constexpr int kDraws = 20000;
  struct Case {
    float rate;
    const char* target;
    int low, high;  // bounds on the number of passes out of kDraws
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Rates outside 0..1 act like the nearest end, and NaN acts like 0. The bounds leave room for
  // chance: 0.25 of 20000 is 5000, and 4400 to 5600 is accepted.
  const Case cases[] = {
      {0.0f, "app", 0, 0},
      {0.0f, "error", kDraws, kDraws},
      {0.0f, "cache_miss", kDraws, kDraws},
      {0.0f, "cache_hit", 700, 1300},         // about 1 in 20
      {0.0f, "ZORV.Runtime", 0, 0},
      {0.0f, "Error", 0, 0},                   // exact case only
      {-3.0f, "app", 0, 0},
      {nan, "app", 0, 0},
      {nan, "error", kDraws, kDraws},
      {1.0f, "app", kDraws, kDraws},
      {7.0f, "app", kDraws, kDraws},
      {1.0f, "warning", 15400, 16600},         // 0.8 whatever the default
      {1.0f, "api_request", 9400, 10600},
      {1.0f, "database_query", 1600, 2400},
      {0.25f, "app", 4400, 5600},
  };
  for (const auto& c : cases) {
    int n = passes(c.rate, c.target, kDraws);
    EXPECT_GE(n, c.low) << c.target << " at " << c.rate;
    EXPECT_LE(n, c.high) << c.target << " at " << c.rate;
  }
}

}  // namespace
}  // namespace zorv

#include "zorv/util/time_text.h"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(TimeText, Rfc3339AndDisplay) {
  struct Case {
    UtcTime t;
    const char* rfc;
    const char* display;
  };
  const Case cases[] = {
      {{1771668930, 123456700}, "2026-02-21T10:15:30.123456700+00:00", "2026-02-21 10:15:30.123456700 UTC"},
      {{1771668930, 0}, "2026-02-21T10:15:30+00:00", "2026-02-21 10:15:30 UTC"},
      {{1771668930, 500000000}, "2026-02-21T10:15:30.500+00:00", "2026-02-21 10:15:30.500 UTC"},
      {{1771668930, 123000}, "2026-02-21T10:15:30.000123+00:00", "2026-02-21 10:15:30.000123 UTC"},
      {{0, 0}, "1970-01-01T00:00:00+00:00", "1970-01-01 00:00:00 UTC"},
      {{951782400, 0}, "2000-02-29T00:00:00+00:00", "2000-02-29 00:00:00 UTC"},
      {{253402300800, 0}, "+10000-01-01T00:00:00+00:00", "+10000-01-01 00:00:00 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339(c.t), c.rfc);
    EXPECT_EQ(utc_display(c.t), c.display);
  }
}

TEST(TimeText, AddSecondsStaysInTheCalendar) {
  EXPECT_EQ(add_seconds({10, 7}, 60), (UtcTime{70, 7}));
  EXPECT_FALSE(add_seconds({10, 0}, 9223372036854775));
  EXPECT_FALSE(add_seconds({kMaxUtcSeconds, 0}, 1));
  EXPECT_EQ(rfc3339(*add_seconds({0, 0}, kMaxUtcSeconds)), "+262143-12-31T23:59:59+00:00");
}

TEST(TimeText, AddSpanRefusesWhatNoExpiryHolds) {
  struct Case {
    std::uint64_t seconds;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {60, nullptr},
      {kMaxSpanSeconds, "adding the duration to the date overflowed"},
      {kMaxSpanSeconds + 1, "number of seconds out of bounds"},
      {18446744073709551615u, "number of seconds out of bounds"},
      {9223372036854775808u, "number of seconds out of bounds"},
  };
  for (const auto& c : cases) {
    auto end = add_span({1771668930, 5}, c.seconds);
    if (!c.refusal) {
      ASSERT_TRUE(end) << c.seconds;
      EXPECT_EQ(*end, (UtcTime{1771668930 + static_cast<std::int64_t>(c.seconds), 5}));
    } else {
      ASSERT_FALSE(end) << c.seconds;
      EXPECT_EQ(span_error_text(end.error()), c.refusal);
    }
  }
}

}  // namespace
}  // namespace zorv::util

// UUID, random, clock, URL redaction and saturating arithmetic.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "zorv/util/clock.h"
#include "zorv/util/random.h"
#include "zorv/util/saturating.h"
#include "zorv/util/url.h"
#include "zorv/util/uuid.h"

namespace zorv::util {
namespace {

TEST(Uuid, ShapeAndVersion) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid_v4();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, FromBytesSetsVersionAndVariant) {
  std::array<std::uint8_t, 16> ff;
  ff.fill(0xFF);
  EXPECT_EQ(uuid_v4_from_bytes(ff), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(uuid_v4_from_bytes(zero), "00000000-0000-4000-8000-000000000000");
}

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

TEST(RedactUrl, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"redis://:pw@host:6379/0", "redis://host:6379/0"},
      {"amqp://guest:guest@mq:5672/%2f?heartbeat=10", "amqp://mq:5672/%2f"},
      {"postgres://u:p%40ss@db/app?sslmode=require&password=x", "postgres://db/app"},
      {"https://api.example/cb?code=abc#t=1", "https://api.example/cb"},
      {"https://host/path#access_token=secret", "https://host/path"},
      {"wss://user:a@b@ws.example:443/chat", "wss://ws.example:443/chat"},
      {"http://host/a@b", "http://host/a@b"},
      {"u:p@host:1", "host:1"},
      {"redis://127.0.0.1:6379", "redis://127.0.0.1:6379"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.in), c.out) << c.in;
}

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

/*
 * Checks how a pool hands out, takes back and retires database backends, read mostly from its
 * status line and the connection ids. A handle makes its backend active for as long as it lives,
 * and its destruction returns the backend to the idle ones, which is why the tests use inner
 * scopes. Total counts the backends ever opened, so it does not fall when one is evicted. SQLite
 * files and in-memory databases stand behind the pools, so no server is needed.
 */
#include "zorv/database/pool.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zorv::database {
namespace {

TEST(DatabasePool, CountersAndStatus) {
  zorv::testing::TempDir dir;
  auto config = DatabaseConfig::sqlite();
  config.database = dir.path("p.db");
  auto pool = DatabasePool::create(config);
  ASSERT_TRUE(pool);
  // Creating the pool opens nothing: the first backend appears with the first request.
  EXPECT_EQ(pool->status(), "Pool status - Active: 0, Idle: 0, Total: 0, Queries: 0, Errors: 0");
  {
    auto h = pool->get_backend();
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->connection_id(), 0u);
    EXPECT_EQ(pool->status(), "Pool status - Active: 1, Idle: 0, Total: 1, Queries: 0, Errors: 0");
    // A query through the handle and a statement through its backend both count, which makes the 2
    // queries in the status below.
    ASSERT_TRUE(h->query("SELECT 1"));
    ASSERT_TRUE(h->backend().execute("CREATE TABLE t (x)"));
    // The first handle is still out, so the pool has no idle backend to give and opens a second
    // one with the next id.
    auto second = pool->get_backend();
    EXPECT_EQ(second->connection_id(), 1u);
  }
  // Both handles are back: the next request reuses a backend.
  EXPECT_EQ(pool->status(), "Pool status - Active: 0, Idle: 2, Total: 2, Queries: 2, Errors: 0");
  auto again = pool->get_backend();
  ASSERT_TRUE(again);
  // Either of the two idle backends may be chosen, so the test accepts id 0 or 1. Total stays at
  // 2, which shows that nothing new was opened.
  EXPECT_LE(again->connection_id(), 1u);
  EXPECT_EQ(pool->status(), "Pool status - Active: 1, Idle: 1, Total: 2, Queries: 2, Errors: 0");
}

TEST(DatabasePool, CopiesShareCountersNotConfiguration) {
  auto pool = *DatabasePool::create(DatabaseConfig::sqlite());
  DatabasePool copy = pool;
  { auto h = copy.get_backend(); }
  // The handle was taken from the copy and returned to it, yet the original reports the idle
  // backend.
  EXPECT_EQ(pool.status(), "Pool status - Active: 0, Idle: 1, Total: 1, Queries: 0, Errors: 0");
}

TEST(DatabasePool, RefusesWhatItCannotServe) {
  auto zero = DatabaseConfig::sqlite();
  zero.max_connections = 0;
  auto refused = DatabasePool::create(zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Configuration error: max_connections must be at least 1");

  // These types pass create and fail only when a backend is requested. The failure raises Errors
  // to 1 and leaves Total at 0.
  for (auto type : {DatabaseType::MongoDB, DatabaseType::Redis}) {
    auto config = DatabaseConfig::sqlite();
    config.database_type = type;
    auto pool = *DatabasePool::create(config);
    auto h = pool.get_backend();
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), ErrorKind::Config);
    EXPECT_EQ(h.error().message(), "Configuration error: Unsupported database type");
    EXPECT_EQ(pool.status(), "Pool status - Active: 0, Idle: 0, Total: 0, Queries: 0, Errors: 1");
  }

  zorv::testing::TempDir dir;
  auto config = DatabaseConfig::sqlite();
  // SQLite can create a missing file but not its missing directories, so opening fails.
  config.database = dir.path("missing/dir/x.db");
  auto pool = *DatabasePool::create(config);
  auto h = pool.get_backend();
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "Configuration error: Failed to connect to SQLite database: unable to open database file");
}

TEST(DatabasePool, IdleBackendsAgeOut) {
  auto config = DatabaseConfig::sqlite();
  config.idle_timeout_secs = 60;
  config.max_lifetime_secs = 3600;
  auto pool = *DatabasePool::create(config);
  auto now = DatabasePool::Clock::now();
  // The lambda captures now by reference, so each += below moves the pool's clock without any real
  // waiting.
  pool.set_clock_for_testing([&] { return now; });
  std::uint32_t first_id;
  {
    auto h = pool.get_backend();
    first_id = h->connection_id();
    ASSERT_TRUE(h->backend().execute("CREATE TABLE kept (x)"));
  }
  // 59 seconds is below the idle limit of 60, so the backend is reused, and its idle time starts
  // again when it is returned.
  now += std::chrono::seconds(59);
  {
    auto h = pool.get_backend();
    EXPECT_EQ(h->connection_id(), first_id);  // still fresh: reused
  }
  // The backend has now rested for 61 seconds, past the limit of 60. Its age is 120 seconds, far
  // below the lifetime of 3600, so the idle limit alone evicts it.
  now += std::chrono::seconds(61);
  auto h = pool.get_backend();
  EXPECT_NE(h->connection_id(), first_id);  // evicted, a new backend
  EXPECT_EQ(pool.status(), "Pool status - Active: 1, Idle: 0, Total: 2, Queries: 1, Errors: 0");
  // The shared in-memory database outlives the evicted backend.
  EXPECT_TRUE(h->query("SELECT * FROM kept"));
}

TEST(DatabasePool, ALimitOfZeroSecondsNeverHandsOutAnIdleBackend) {
  // Asked for again at once, within one tick of the coarse clock: still a
  // backend that rested, so a new one serves.
  zorv::testing::TempDir dir;
  // Each case sets one limit to zero and leaves the other far away, so either zero has to be
  // enough by itself.
  struct Case {
    std::uint64_t idle_timeout_secs, max_lifetime_secs;
  } cases[] = {{0, 3600}, {600, 0}};
  for (const auto& c : cases) {
    auto config = DatabaseConfig::sqlite();
    config.database = dir.path("z.db");
    config.idle_timeout_secs = c.idle_timeout_secs;
    config.max_lifetime_secs = c.max_lifetime_secs;
    auto pool = *DatabasePool::create(config);
    for (std::uint32_t id = 0; id < 3; ++id) {
      auto h = pool.get_backend();
      ASSERT_TRUE(h) << h.error().message();
      EXPECT_EQ(h->connection_id(), id) << c.idle_timeout_secs << " " << c.max_lifetime_secs;
    }
    // Ids 0, 1 and 2 were opened in turn. The last one still rests as idle because a backend is
    // checked on the next request, not on its return.
    EXPECT_EQ(pool.status(), "Pool status - Active: 0, Idle: 1, Total: 3, Queries: 0, Errors: 0");
  }
}

}  // namespace
}  // namespace zorv::database

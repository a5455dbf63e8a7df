#include "zorv/database/impl/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorv::database::impl {
namespace {

using namespace std::chrono_literals;

struct FakeConn {
  static inline std::atomic<int> alive{0};
  int id;
  bool ok = true;
  bool dead = false;
  explicit FakeConn(int i) : id(i) { ++alive; }
  ~FakeConn() { --alive; }
  bool healthy() { return ok; }
  bool broken() const { return dead; }
};

using Pool = ConnectionPool<FakeConn>;

std::shared_ptr<Pool> make_pool(PoolSettings settings, std::atomic<int>& opened) {
  return Pool::create(
      [&opened]() -> std::expected<std::unique_ptr<FakeConn>, std::string> {
        return std::make_unique<FakeConn>(++opened);
      },
      settings);
}

TEST(ConnectionPool, ReusesBoundsAndTimesOut) {
  std::atomic<int> opened{0};
  PoolSettings s;
  s.max_connections = 2;
  s.acquire_timeout = 100ms;
  auto pool = make_pool(s, opened);
  {
    auto a = pool->acquire();
    ASSERT_TRUE(a);
  }
  auto a = pool->acquire();
  EXPECT_EQ((*a)->id, 1);  // the idle one again
  auto b = pool->acquire();
  EXPECT_EQ((*b)->id, 2);
  auto c = pool->acquire();  // both in use
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), kPoolTimeoutText);
  EXPECT_EQ(pool->open_count(), 2u);
}

TEST(ConnectionPool, ReplacesUnhealthyAndBrokenConnections) {
  std::atomic<int> opened{0};
  auto pool = make_pool({}, opened);
  {
    auto a = pool->acquire();
    (*a)->ok = false;  // the server ended it while idle
  }
  {
    auto b = pool->acquire();
    EXPECT_EQ((*b)->id, 2);
    (*b)->dead = true;  // unusable: not put back
  }
  EXPECT_EQ(pool->open_count(), 0u);
  EXPECT_EQ((*pool->acquire())->id, 3);
}

TEST(ConnectionPool, TheLastReturnedServesNextAndABorrowHoldsNoShare) {
  std::atomic<int> opened{0};
  auto pool = make_pool({}, opened);
  {
    auto a = pool->acquire();
    auto b = pool->acquire();
    auto c = pool->acquire();
    EXPECT_EQ(pool.use_count(), 4);  // each lease keeps the pool alive
    a = {};
    c = {};
    b = {};
  }
  EXPECT_EQ(pool.use_count(), 1);
  std::vector<int> order;
  {
    auto x = pool->borrow();
    auto y = pool->borrow();
    auto z = pool->borrow();
    ASSERT_TRUE(x && y && z);
    EXPECT_EQ(pool.use_count(), 1);
    order = {(*x)->id, (*y)->id, (*z)->id};
  }
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));  // most recently returned first
  EXPECT_EQ(pool->open_count(), 3u);
  EXPECT_EQ((*pool->borrow())->id, 2);  // given back like leases: x, declared first, last
}

TEST(ConnectionPool, RetiresIdleAndOldConnections) {
  std::atomic<int> opened{0};
  PoolSettings s;
  s.idle_timeout = std::chrono::seconds(0);
  auto pool = make_pool(s, opened);
  { auto a = pool->acquire(); }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ((*pool->acquire())->id, 2);
}

TEST(ConnectionPool, ALimitOfZeroSecondsNeverHandsOutAnIdleConnection) {
  // Asked for again at once, within one tick of the coarse clock.
  struct Case {
    std::chrono::seconds idle_timeout, max_lifetime;
  } cases[] = {{0s, 1800s}, {600s, 0s}};
  for (const auto& c : cases) {
    std::atomic<int> opened{0};
    PoolSettings s;
    s.idle_timeout = c.idle_timeout;
    s.max_lifetime = c.max_lifetime;
    auto pool = make_pool(s, opened);
    for (int id = 1; id <= 3; ++id) EXPECT_EQ((*pool->acquire())->id, id) << c.idle_timeout.count();
    EXPECT_EQ(pool->open_count(), 1u);  // the last one, given back
    EXPECT_EQ(FakeConn::alive.load(), 1);
  }
}

TEST(ConnectionPool, WaitersAreServedAndCloseWaitsForLeases) {
  std::atomic<int> opened{0};
  PoolSettings s;
  s.max_connections = 1;
  auto pool = make_pool(s, opened);
  auto held = pool->acquire();
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      auto l = pool->acquire();
      if (l) ++served;
    });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(served.load(), 0);
  held = std::expected<Pool::Lease, std::string>(std::unexpected(std::string("released")));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(served.load(), 4);
  EXPECT_EQ(opened.load(), 1);

  auto lease = pool->acquire();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    pool->close();
    closed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed.load());  // waits for the lease
  EXPECT_TRUE(pool->is_closed());
  EXPECT_EQ(pool->acquire().error(), kPoolClosedText);
  lease = std::expected<Pool::Lease, std::string>(std::unexpected(std::string("released")));
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(pool->open_count(), 0u);
  pool->close();  // again: fine
}

}  // namespace
}  // namespace zorv::database::impl

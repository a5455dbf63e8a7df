// The Redis cache against a private server that is killed and restarted.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "support/private_redis.h"
#include "zorv/cache/backends/redis_backend.h"

namespace zorv::cache {
namespace {

TEST(RedisCacheFaults, RecoversAfterTheServerIsKilledAndRestarted) {
  ZORV_REQUIRE_REDIS_SERVER();
  testing::PrivateRedis server(/*durable=*/true);
  auto cache = *RedisBackend::create(server.url());
  ASSERT_TRUE(cache->set("k", "v", std::nullopt));

  server.stop();
  // Reads of a cache that cannot be reached are misses; writes fail. At once.
  EXPECT_EQ(cache->get("k").value(), std::nullopt);
  EXPECT_FALSE(cache->set("k2", "w", std::nullopt));
  server.start();

  // Later commands reconnect (after the back-off) and see the data again.
  bool written = false;
  for (int i = 0; i < 100 && !written; ++i) {
    written = static_cast<bool>(cache->set("k2", "w", std::nullopt));
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(written);
  const bool k = cache->get("k").value() == "v";
  const bool k2 = cache->get("k2").value() == "w";
  std::printf("killed and restarted server: written 2, read back %d, lost %d\n", k + k2, 2 - (k + k2));
  EXPECT_TRUE(k);
  EXPECT_TRUE(k2);
}

}  // namespace
}  // namespace zorv::cache

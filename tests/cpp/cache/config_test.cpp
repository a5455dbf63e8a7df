// Backend selection against a Redis server that never answers.
#include "zorv/cache/config.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/silent_peer.h"

namespace zorv::cache {
namespace {

TEST(SelectCacheBackend, SilentRedisFallsBackWithinOneConnectTimeout) {
  testing::SilentPeer peer;
  for (CacheBackendType type : {CacheBackendType::Redis, CacheBackendType::Hybrid}) {
    CacheConfig config;
    config.backend_type = type;
    config.redis_url = "redis://:S3CRET@" + peer.endpoint();
    const auto start = std::chrono::steady_clock::now();
    const SelectedBackend selected = select_cache_backend(config);
    // Seven handshake timeouts and the back-off took 84 s before.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(selected.type, CacheBackendType::Memory);
    ASSERT_TRUE(selected.backend);
  }
}

}  // namespace
}  // namespace zorv::cache

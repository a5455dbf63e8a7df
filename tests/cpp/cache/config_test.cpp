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

TEST(SelectCacheBackend, FallbackWarningNeverShowsThePassword) {
  for (const char* url : {"redis://:S3CRET@127.0.0.1:1/0", "redis://u:ab/S3CRET@127.0.0.1:1",
                          "redis://:ab?S3CRET@127.0.0.1:1", "redis://:ab#S3CRET@127.0.0.1:1",
                          "redis://:a@S3CRET@127.0.0.1:1"}) {
    CacheConfig config;
    config.backend_type = CacheBackendType::Redis;
    config.redis_url = url;
    ::testing::internal::CaptureStderr();
    const SelectedBackend selected = select_cache_backend(config);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(selected.type, CacheBackendType::Memory);
    EXPECT_NE(warning.find("WARN ZORV.Cache: "), std::string::npos) << warning;
    EXPECT_EQ(warning.find("S3CRET"), std::string::npos) << warning;
  }
}

}  // namespace
}  // namespace zorv::cache

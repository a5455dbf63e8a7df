// The hybrid backend and the backend selection, against a real Redis server.
#include "zorv/cache/backends/hybrid_backend.h"

#include <algorithm>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cache/redis_test_db.h"
#include "support/servers.h"
#include "zorv/cache/cache_module.h"
#include "zorv/cache/config.h"

namespace zorv::cache {
namespace {

// calls=N of one command in INFO commandstats (0 when never called).
std::uint64_t command_calls(clients::RedisConnection& conn, const std::string& command) {
  auto info = conn.command({"INFO", "commandstats"});
  if (!info) return 0;
  std::smatch m;
  std::regex re("cmdstat_" + command + ":calls=([0-9]+)");
  if (!std::regex_search(info->str, m, re)) return 0;
  return std::stoull(m[1].str());
}

class HybridCache : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = ::zorv::testing::server_env("ZORV_TEST_REDIS_URL");
    if (url_.empty()) {
      if (::zorv::testing::in_ci()) GTEST_FAIL() << "ZORV_TEST_REDIS_URL is not set";
      GTEST_SKIP() << "ZORV_TEST_REDIS_URL is not set";
    }
    url_ = testing::with_database(url_, testing::kCacheTestDb + 1);
    raw_ = clients::RedisConnection::connect(url_).value();
    ASSERT_TRUE(raw_->command({"FLUSHDB"}));
    hybrid_ = HybridBackend::create(url_).value();
  }
  std::string url_;
  std::shared_ptr<clients::RedisConnection> raw_;
  std::shared_ptr<HybridBackend> hybrid_;
};

TEST_F(HybridCache, RefillReadsTheValueOnceAndTakesTheRemainingTtl) {
  ASSERT_TRUE(raw_->command({"SETEX", "zorv:cache:r", "120", "v"}));
  const auto gets_before = command_calls(*raw_, "get");
  EXPECT_EQ(hybrid_->get("r").value(), std::optional<std::string>("v"));
  EXPECT_EQ(command_calls(*raw_, "get"), gets_before + 1);
  // The memory copy expires with the Redis entry, not an hour later.
  auto copy = hybrid_->memory_level()->peek("r");
  ASSERT_TRUE(copy && copy->expires_at && copy->last_accessed);
  const auto ttl = *copy->expires_at - *copy->last_accessed;
  EXPECT_GE(ttl, 118u);
  EXPECT_LE(ttl, 120u);
  // The next read is served from memory: no Redis command at all.
  EXPECT_EQ(hybrid_->get("r").value(), std::optional<std::string>("v"));
  EXPECT_EQ(command_calls(*raw_, "get"), gets_before + 1);
}

TEST_F(HybridCache, RefillOfAnEntryWithoutExpiryIsCappedAtAnHour) {
  ASSERT_TRUE(raw_->command({"SET", "zorv:cache:forever", "v"}));
  EXPECT_EQ(hybrid_->get("forever").value(), std::optional<std::string>("v"));
  auto copy = hybrid_->memory_level()->peek("forever");
  ASSERT_TRUE(copy && copy->expires_at);
  EXPECT_EQ(*copy->expires_at - *copy->last_accessed, kHybridRefillTtlSeconds);
}

TEST_F(HybridCache, StatsAreSummedAndTheRateAveraged) {
  ASSERT_TRUE(raw_->command({"SET", "zorv:cache:only-redis", "v"}));
  EXPECT_TRUE(hybrid_->get("only-redis").value());  // memory miss, Redis hit
  EXPECT_FALSE(hybrid_->get("nowhere").value());    // a miss on both levels
  auto s = hybrid_->stats();
  EXPECT_EQ(s.hits, 1u);
  EXPECT_EQ(s.misses, 3u);
  EXPECT_EQ(s.hit_count, 1u);   // Redis only
  EXPECT_EQ(s.miss_count, 1u);  // Redis only
  EXPECT_DOUBLE_EQ(s.avg_hit_rate, 0.25);  // (0 + 0.5) / 2
  EXPECT_EQ(s.entries, 1u);     // DBSIZE; memory reports 0
}

TEST_F(HybridCache, WritesGoToBothLevelsAndKeysAreMerged) {
  ASSERT_TRUE(hybrid_->set("user:1", "a", std::nullopt));
  ASSERT_TRUE(hybrid_->memory_level()->set("mem-only", "b", std::nullopt));
  ASSERT_TRUE(raw_->command({"SET", "zorv:cache:redis-only", "c"}));
  EXPECT_TRUE(hybrid_->exists("mem-only"));
  EXPECT_TRUE(hybrid_->exists("redis-only"));
  auto keys = hybrid_->keys().value();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"mem-only", "redis-only", "user:1"}));
  EXPECT_TRUE(hybrid_->remove("mem-only").value());
  EXPECT_FALSE(hybrid_->remove("nowhere").value());
  EXPECT_FALSE(hybrid_->set("gone", "x", 0));  // Redis refuses SETEX 0
  EXPECT_TRUE(hybrid_->memory_level()->peek("gone"));               // memory took it first
  EXPECT_EQ(hybrid_->cleanup_expired().value(), 1u);
  ASSERT_TRUE(hybrid_->clear());
  EXPECT_TRUE(hybrid_->keys().value().empty());
}

TEST(CacheSelection, TypesAndFallbacks) {
  std::string url = ::zorv::testing::server_env("ZORV_TEST_REDIS_URL");
  if (!url.empty()) url = testing::with_database(url, testing::kCacheTestDb + 1);
  struct Row {
    CacheBackendType configured;
    std::string url;
    CacheBackendType built;
    const char* status;
  };
  std::vector<Row> rows = {
      {CacheBackendType::Memory, "not-a-url", CacheBackendType::Memory,
       "Cache manager initialized with backend: Memory"},
      {CacheBackendType::Redis, "not-a-url", CacheBackendType::Memory,
       "Cache manager initialized with backend: Memory (fallback from Redis)"},
      {CacheBackendType::Hybrid, "redis://:pw@127.0.0.1:1", CacheBackendType::Memory,
       "Cache manager initialized with backend: Memory (fallback from Hybrid)"},
  };
  if (!url.empty()) {
    rows.push_back({CacheBackendType::Redis, url, CacheBackendType::Redis,
                    "Cache manager initialized with backend: Redis"});
    rows.push_back({CacheBackendType::Hybrid, url, CacheBackendType::Hybrid,
                    "Cache manager initialized with backend: Hybrid"});
  }
  for (const auto& r : rows) {
    CacheConfig config;
    config.backend_type = r.configured;
    config.redis_url = r.url;
    CacheModule module(config);
    EXPECT_EQ(module.backend_in_use(), r.built) << r.status;
    EXPECT_EQ(module.status_text(), r.status);
    EXPECT_EQ(module.config().backend_type, r.configured);
    ASSERT_TRUE(module.manager()->set("k", "v", 60));
    EXPECT_EQ(module.manager()->get("k").value(), std::optional<std::string>("v"));
    if (r.built == CacheBackendType::Memory) {
      EXPECT_NE(dynamic_cast<MemoryBackend*>(module.manager()->backend().get()), nullptr);
    }
    EXPECT_TRUE(module.manager()->clear());
  }
}

TEST(CacheConfigDefaults, Values) {
  CacheConfig c;
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.default_ttl_secs, 3600u);
  EXPECT_EQ(c.max_memory_mb, 512u);
  EXPECT_EQ(c.cleanup_interval_secs, 300u);
  EXPECT_EQ(c.backend_type, CacheBackendType::Memory);
  EXPECT_EQ(c.redis_url, "redis://127.0.0.1:6379");
  EXPECT_EQ(c.redis_pool_size, 10u);
  CachePolicy p;
  EXPECT_EQ(p.ttl, std::chrono::nanoseconds(std::chrono::seconds(3600)));
  EXPECT_FALSE(p.refresh_on_access);
  EXPECT_FALSE(p.max_size);
}

}  // namespace
}  // namespace zorv::cache

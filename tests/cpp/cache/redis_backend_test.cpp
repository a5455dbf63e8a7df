// Against a real Redis server (ZORV_TEST_REDIS_URL).
#include "zorv/cache/backends/redis_backend.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cache/redis_test_db.h"
#include "support/servers.h"
#include "zorv/cache/manager.h"
#include "zorv/clients/redis_connection.h"

namespace zorv::cache {
namespace {

// A loopback port nobody listens on.
constexpr const char* kClosedPortUrl = "redis://user:s3cret-pw@127.0.0.1:1/0";

clients::RedisOptions fast_retries() {
  clients::RedisOptions o;
  o.retry_delays = {std::chrono::milliseconds(10), std::chrono::milliseconds(20)};
  return o;
}

class RedisCache : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = ::zorv::testing::server_env("ZORV_TEST_REDIS_URL");
    if (url_.empty()) {
      if (::zorv::testing::in_ci()) GTEST_FAIL() << "ZORV_TEST_REDIS_URL is not set";
      GTEST_SKIP() << "ZORV_TEST_REDIS_URL is not set";
    }
    url_ = testing::with_database(url_, testing::kCacheTestDb);
    auto conn = clients::RedisConnection::connect(url_);
    ASSERT_TRUE(conn) << conn.error().message();
    raw_ = *conn;
    ASSERT_TRUE(raw_->command({"FLUSHDB"}));
    auto backend = RedisBackend::create(url_);
    ASSERT_TRUE(backend) << backend.error().message();
    backend_ = *backend;
  }
  std::string url_;
  std::shared_ptr<clients::RedisConnection> raw_;
  std::shared_ptr<RedisBackend> backend_;
};

TEST_F(RedisCache, ManagerReadsBackExactlyWhatItWrote) {
  CacheManager m(backend_);
  const std::string values[] = {"", "plain", R"(q"uo\te)", "\b\t\n\f\r\x01\x7f", "caf\xc3\xa9 \xf0\x9f\x98\x80"};
  for (const auto& v : values) {
    ASSERT_TRUE(m.set("k", v, std::nullopt));
    EXPECT_EQ(m.get("k").value(), std::optional<std::string>(v));
  }
  // The server holds the manager's JSON text under the namespaced key.
  EXPECT_EQ(raw_->command({"GET", "zorv:cache:k"})->str, "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"");
}

TEST_F(RedisCache, BackendStoresTextUnchanged) {
  ASSERT_TRUE(backend_->set("raw", "abc", std::nullopt));
  EXPECT_EQ(backend_->get("raw").value(), std::optional<std::string>("abc"));
  ASSERT_TRUE(backend_->set("json", "\"abc\"", std::nullopt));
  EXPECT_EQ(backend_->get("json").value(), std::optional<std::string>("\"abc\""));
  ASSERT_TRUE(backend_->set("empty", "", std::nullopt));
  EXPECT_EQ(backend_->get("empty").value(), std::optional<std::string>(""));
  EXPECT_EQ(backend_->get("missing").value(), std::nullopt);
  auto s = backend_->stats();
  EXPECT_EQ(s.hits, 3u);
  EXPECT_EQ(s.misses, 1u);
  EXPECT_EQ(s.hit_count, 3u);
  EXPECT_EQ(s.miss_count, 1u);
  EXPECT_DOUBLE_EQ(s.avg_hit_rate, 0.75);
  EXPECT_EQ(s.entries, 3u);  // DBSIZE
}

TEST_F(RedisCache, OneNamespaceForEveryOperation) {
  ASSERT_TRUE(raw_->command({"SET", "foreign", "keep me"}));
  ASSERT_TRUE(backend_->set("user:1", "a", std::nullopt));
  ASSERT_TRUE(backend_->set("user:2", "b", std::nullopt));
  EXPECT_TRUE(backend_->exists("user:1"));
  EXPECT_FALSE(backend_->exists("foreign"));
  EXPECT_EQ(raw_->command({"EXISTS", "zorv:cache:user:1"})->integer, 1);
  auto keys = backend_->keys().value();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"user:1", "user:2"}));
  // invalidate_pattern works on what keys lists.
  EXPECT_EQ(backend_->invalidate_pattern("^user:2$").value(), 1u);
  EXPECT_FALSE(backend_->exists("user:2"));

  ASSERT_TRUE(backend_->clear());
  EXPECT_TRUE(backend_->keys().value().empty());
  EXPECT_EQ(raw_->command({"GET", "foreign"})->str, "keep me");
  // Nothing in the namespace: clear sends no DEL and succeeds.
  EXPECT_TRUE(backend_->clear());
  EXPECT_TRUE(backend_->remove("user:1").has_value());
  EXPECT_FALSE(backend_->remove("user:1").value());
}

TEST_F(RedisCache, TtlIsTheKeysExpiry) {
  ASSERT_TRUE(backend_->set("t", "v", 10));
  auto ttl = raw_->command({"TTL", "zorv:cache:t"});
  ASSERT_TRUE(ttl);
  EXPECT_GE(ttl->integer, 9);
  EXPECT_LE(ttl->integer, 10);
  ASSERT_TRUE(backend_->set("t", "v", std::nullopt));
  EXPECT_EQ(raw_->command({"TTL", "zorv:cache:t"})->integer, -1);
  // The server refuses an expiry of 0 seconds; the error says so.
  auto zero = backend_->set("t", "v", 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "Redis set error: ERR invalid expire time in 'setex' command");
  EXPECT_EQ(backend_->cleanup_expired().value(), 0u);
}

TEST_F(RedisCache, SurvivesTheConnectionBeingKilled) {
  ASSERT_TRUE(backend_->set("k", "v", std::nullopt));
  // The server drops the backend's connection, as a restart does.
  auto id = backend_->connection()->command({"CLIENT", "ID"});
  ASSERT_TRUE(id && id->is_integer());
  ASSERT_EQ(raw_->command({"CLIENT", "KILL", "ID", std::to_string(id->integer)})->integer, 1);
  EXPECT_EQ(backend_->get("k").value(), std::optional<std::string>("v"));
  EXPECT_TRUE(backend_->exists("k"));
}

TEST(RedisCacheFailures, ClosedPortGivesAConnectionErrorWithoutThePassword) {
  auto r = RedisBackend::create(kClosedPortUrl, fast_retries());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);
  EXPECT_EQ(r.error().message(), "Redis connection error: Connection refused (127.0.0.1:1)");
  EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos);
}

TEST(RedisCacheFailures, AHostNameThatDoesNotResolveIsNotShown) {
  // A password written where the host goes reads as a host name.
  auto r = RedisBackend::create("redis://S3CRETzz", fast_retries());
  ASSERT_FALSE(r);
  const std::string text = r.error().message();
  EXPECT_TRUE(text.starts_with("Redis connection error: ")) << text;
  EXPECT_TRUE(text.ends_with(" (<host name>:6379)")) << text;
  EXPECT_EQ(text.find("S3CRETzz"), std::string::npos) << text;
}

TEST(RedisCacheFailures, ClosedPortAfterTheFullBackoff) {
  auto r = RedisBackend::create("redis://:pw@127.0.0.1:1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Redis connection error: Connection refused (127.0.0.1:1)");
}

TEST(RedisCacheFailures, UrlsThatAreNotRedisUrls) {
  struct Row {
    const char* url;
    const char* message;
  };
  const Row rows[] = {
      {"not-a-url", "Redis client error: Redis URL did not parse: no scheme"},
      {"http://h:1",
       "Redis client error: Redis URL did not parse: the scheme must be redis:// (http://<host name>:1)"},
      {"redis://u:pw@h:99999/0", "Redis client error: Redis URL did not parse: malformed port"},
      {"redis://:pw@h:6379/x",
       "Redis client error: Redis URL did not parse: invalid database number in the URL path "
       "(redis://<host name>:6379)"},
      // A malformed scheme part: nothing but the scheme may show.
      {"redis//:S3CRETzz@127.0.0.1:6379", "Redis client error: Redis URL did not parse: malformed scheme"},
      {"redis:/:S3CRETzz@127.0.0.1:6379", "Redis client error: Redis URL did not parse: no '//' after the scheme"},
      // A password holding '/' ends the authority there: the secret is in the path, which never shows.
      {"redis://u:1/S3CRETzz@127.0.0.1:6379",
       "Redis client error: Redis URL did not parse: invalid database number in the URL path "
       "(redis://<host name>:1)"},
      // The "@host" forgotten, or the password where the host or the database number goes.
      {"redis://:S3CRETzz", "Redis client error: Redis URL did not parse: no host"},
      {"redis://default:S3CRETzz", "Redis client error: Redis URL did not parse: malformed port"},
      {"redis://S3CRETzz!x", "Redis client error: Redis URL did not parse: malformed host"},
      {"redis://127.0.0.1:6379/S3CRETzz",
       "Redis client error: Redis URL did not parse: invalid database number in the URL path "
       "(redis://127.0.0.1:6379)"},
      {"rediss://:pw@h:6380",
       "Redis client error: TLS connections (rediss://) are not supported by this build's Redis client "
       "(rediss://<host name>:6380)"},
      {"S3CRETzz x", "Redis client error: Redis URL did not parse: no scheme"},
  };
  for (const auto& row : rows) {
    auto r = RedisBackend::create(row.url, fast_retries());
    ASSERT_FALSE(r) << row.url;
    EXPECT_EQ(r.error().message(), row.message) << row.url;
  }
}

TEST(RedisUrl, Parts) {
  auto u = clients::parse_redis_url("redis://alice:p%40ss@[::1]:6390/3").value();
  EXPECT_EQ(u.host, "::1");
  EXPECT_EQ(u.port, 6390);
  EXPECT_EQ(u.username, "alice");
  EXPECT_EQ(u.password, "p@ss");
  EXPECT_EQ(u.db, 3);
  EXPECT_EQ(u.endpoint(), "[::1]:6390");
  auto plain = clients::parse_redis_url("redis://127.0.0.1").value();
  EXPECT_EQ(plain.port, 6379);
  EXPECT_EQ(plain.db, 0);
  EXPECT_TRUE(plain.password.empty());
  auto pw_only = clients::parse_redis_url("redis://:pw@h/").value();
  EXPECT_EQ(pw_only.username, "");
  EXPECT_EQ(pw_only.password, "pw");
}

}  // namespace
}  // namespace zorv::cache

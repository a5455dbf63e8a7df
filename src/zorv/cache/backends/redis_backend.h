// RedisBackend — the cache kept in a Redis server.
//
// Every entry is one Redis string key "zorv:cache:" + the caller's key, so
// `keys` and `clear` see exactly what the cache wrote and nothing else in the
// database. Values are stored and returned unchanged; a time to live is the
// key's expiry (SETEX, whole seconds). Hits and misses of `get` are counted
// per backend object, not on the server. One connection (clients::RedisConnection)
// serves every operation; it reconnects by itself after a loss. Safe to call
// from any number of threads (commands are serialised on the connection).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/cache/cache.h"
#include "zorv/clients/redis_connection.h"

namespace zorv::cache {

// The prefix of every key the cache writes.
inline constexpr std::string_view kRedisKeyPrefix = "zorv:cache:";

class RedisBackend final : public Cache {
 public:
  // Connects to `redis_url`, retrying with the connection's backoff (about
  // 12.6 s in all before giving up). Fails with Other
  // "Redis client error: {}" for a URL that is not a Redis URL (rediss://
  // included: no TLS here) and "Redis connection error: {}" when the server
  // cannot be reached; the texts never show a password.
  static Result<std::shared_ptr<RedisBackend>> create(std::string_view redis_url,
                                                      clients::RedisOptions options = {});

  // GET of the key. Absent, a value that is not UTF-8, and any failure count a
  // miss and give nullopt (never an error); a value counts a hit.
  Result<std::optional<std::string>> get(std::string_view key) override;
  // SET, or SETEX with the ttl (0 is refused by the server). Fails with Other
  // "Redis set error: {}".
  Status set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) override;
  // DEL; fails with Other "Redis delete error: {}".
  Result<bool> remove(std::string_view key) override;
  // KEYS "zorv:cache:*" then one DEL of them; fails with Other
  // "Redis keys error: {}" or "Redis clear error: {}".
  Status clear() override;
  // Counters of this object; entries = DBSIZE of the whole database (0 when
  // it fails); eviction_count stays 0 (values are not decoded here, so there
  // are no decoding errors to count). Never fails.
  CacheStats stats() override;
  // Always 0: Redis expires keys itself.
  Result<std::uint64_t> cleanup_expired() override;
  // EXISTS; any failure reads as false.
  bool exists(std::string_view key) override;
  // The caller's keys found under the namespace (prefix removed), in the
  // server's order. Fails with Other "Redis keys error: {}".
  Result<std::vector<std::string>> keys() override;

  struct ValueWithTtl {
    std::string value;
    // Remaining whole seconds of the key's expiry; nullopt when it has none.
    std::optional<std::uint64_t> ttl_seconds;
  };
  // As `get` (same counting), also reading the key's remaining time to live in
  // the same round trip (GET and PTTL pipelined). Never an error.
  std::optional<ValueWithTtl> get_with_ttl(std::string_view key);

  const std::shared_ptr<clients::RedisConnection>& connection() const noexcept { return connection_; }

 private:
  explicit RedisBackend(std::shared_ptr<clients::RedisConnection> connection);
  static std::string storage_key(std::string_view key);
  void count_read(bool hit);

  std::shared_ptr<clients::RedisConnection> connection_;
  std::atomic<std::uint64_t> hit_count_{0};
  std::atomic<std::uint64_t> miss_count_{0};
};

}  // namespace zorv::cache

// HybridBackend — a memory level in front of a Redis level.
//
// Reads are served from memory when it has the key, else from Redis, and a
// value found in Redis is copied into memory with Redis's remaining time to
// live (at most one hour), read in the same round trip as the value. Writes
// and removals go to memory first, then to Redis. No lock spans the two
// levels; each level synchronises itself. Any thread.
#pragma once

#include <memory>

#include "zorv/cache/backends/memory_backend.h"
#include "zorv/cache/backends/redis_backend.h"

namespace zorv::cache {

// The longest a memory copy of a Redis entry lives.
inline constexpr std::uint64_t kHybridRefillTtlSeconds = 3600;

class HybridBackend final : public Cache {
 public:
  // A new memory level over a new Redis backend; fails with the error of
  // RedisBackend::create unchanged.
  static Result<std::shared_ptr<HybridBackend>> create(std::string_view redis_url,
                                                       clients::RedisOptions options = {});
  HybridBackend(std::shared_ptr<MemoryBackend> memory, std::shared_ptr<RedisBackend> redis);

  // Never fails: a Redis failure reads as absent.
  Result<std::optional<std::string>> get(std::string_view key) override;
  // Memory, then Redis; the first error is returned (memory keeps its write).
  Status set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) override;
  // True when either level removed the key.
  Result<bool> remove(std::string_view key) override;
  Status clear() override;
  // Sums of the levels' fields; avg_hit_rate is the unweighted mean of the two.
  CacheStats stats() override;
  Result<std::uint64_t> cleanup_expired() override;
  bool exists(std::string_view key) override;
  // Memory's keys, then Redis's keys not already listed.
  Result<std::vector<std::string>> keys() override;

  const std::shared_ptr<MemoryBackend>& memory_level() const noexcept { return memory_; }
  const std::shared_ptr<RedisBackend>& redis_level() const noexcept { return redis_; }

 private:
  std::shared_ptr<MemoryBackend> memory_;
  std::shared_ptr<RedisBackend> redis_;
};

}  // namespace zorv::cache

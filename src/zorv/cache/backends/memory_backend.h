// cache/backends/ — the three cache backends: memory (sharded map), Redis, and
// memory in front of Redis. Start reading at memory_backend.h.
//
// MemoryBackend — the cache kept inside the process.
//
// A sharded hash map from key to entry; each shard has its own read-write
// lock, so readers and writers of different keys rarely meet. Hits and misses
// of `get` are counted; nothing else of the statistics changes. No capacity
// limit and no background sweep: an expired entry stays until `get`,
// `exists`, `cleanup_expired`, `remove` or `clear` takes it out. Expiry is
// checked on the monotonic clock (the record keeps the wall-clock times it
// shows). Any number of threads may call it at once; no operation fails.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zorv/cache/cache.h"

namespace zorv::cache {

class MemoryBackend final : public Cache {
 public:
  MemoryBackend();
  // A new, empty backend behind a shared handle.
  static std::shared_ptr<MemoryBackend> create();

  Result<std::optional<std::string>> get(std::string_view key) override;
  Status set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) override;
  Result<bool> remove(std::string_view key) override;
  Status clear() override;
  CacheStats stats() override;
  Result<std::uint64_t> cleanup_expired() override;
  bool exists(std::string_view key) override;
  Result<std::vector<std::string>> keys() override;

  // The stored record of `key` (expired or not), for inspection.
  std::optional<CachedValue> peek(std::string_view key) const;

 private:
  using Instant = std::chrono::steady_clock::time_point;

  struct Entry {
    CachedValue record;
    Instant deadline;         // Instant::max(): never expires
    std::uint64_t generation;  // tells a replaced entry from the one examined
    bool expired_at(Instant now) const noexcept { return deadline != Instant::max() && now >= deadline; }
  };

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct KeyEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, Entry, KeyHash, KeyEq> map;
  };

  static constexpr std::size_t kShardCount = 64;

  Shard& shard_for(std::string_view key) const;
  // Removes `key` when its entry is still generation `generation` (under the
  // shard's write lock), so a value written meanwhile is never lost.
  bool remove_if_same(Shard& shard, std::string_view key, std::uint64_t generation);

  std::unique_ptr<std::array<Shard, kShardCount>> shards_;
  std::atomic<std::uint64_t> next_generation_{1};
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
};

}  // namespace zorv::cache

// cache/ — the cache interface, its manager and module, and the memory, Redis
// and hybrid backends in backends/. Uses: base, util, rt, clients, log, app.
// Start reading at cache.h, then manager.h.
//
// The cache: text values under text keys, each with an optional time to live.
//
// `Cache` is the interface every storage backend implements (memory, Redis,
// memory in front of Redis). A backend is created once and held through
// `std::shared_ptr<Cache>` by the cache manager, the cache module and the
// authentication subsystems; it lives until the last handle goes and is safe
// to call from any number of threads at once. Operations are synchronous: a
// call returns when its work is done (Redis waits are bounded by the
// connection's timeouts).
//
// Backends take and return the stored text unchanged; only the cache manager
// encodes values (as JSON). Errors are `zorv::Error`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorv/base/error.h"

namespace zorv::cache {

// Whole seconds since 1970-01-01 UTC by the wall clock, truncated; 0 before
// 1970. What the records show; expiry inside a backend runs on the monotonic
// clock.
std::uint64_t now_unix_seconds() noexcept;

// The entry record. Times are Unix seconds.
struct CachedValue {
  std::string value;
  std::optional<std::uint64_t> expires_at;     // absent: never expires
  std::optional<std::uint64_t> last_accessed;  // creation or last touch()

  // `value` with expires_at = now + ttl (saturating) when a ttl is given and
  // last_accessed = now, both from one reading of the clock.
  static CachedValue create(std::string value, std::optional<std::uint64_t> ttl_seconds);
  // Empty value, no expiry, last_accessed = now.
  static CachedValue make_default();

  // True when expires_at is present and now >= expires_at.
  bool is_expired() const noexcept;
  bool is_expired_at(std::uint64_t now) const noexcept { return expires_at && now >= *expires_at; }
  // last_accessed = now.
  void touch() noexcept;
};

struct CacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t entries = 0;
  std::uint64_t memory_usage_bytes = 0;
  double avg_hit_rate = 0.0;
  std::uint64_t hit_count = 0;
  std::uint64_t miss_count = 0;
  std::uint64_t eviction_count = 0;

  static CacheStats default_stats() { return {}; }
};

class Cache {
 public:
  virtual ~Cache();

  // --- basic operations, one per backend -------------------------------

  // The stored text, or nullopt when there is no live entry.
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  // Stores `value` under `key`, replacing any earlier entry and its expiry;
  // ttl 0 gives an entry that is already expired.
  virtual Status set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) = 0;
  // True when an entry was removed.
  virtual Result<bool> remove(std::string_view key) = 0;
  virtual Status clear() = 0;
  virtual CacheStats stats() = 0;
  // The number of expired entries removed.
  virtual Result<std::uint64_t> cleanup_expired() = 0;
  // Whether a live entry exists; never fails (a failure reads as false).
  virtual bool exists(std::string_view key) = 0;
  virtual Result<std::vector<std::string>> keys() = 0;

  // --- provided operations, built on the basic ones ----------------------
  // Each runs one basic operation per key in input order and stops at the
  // first error, keeping what was done before it.

  // One result per key, in order.
  Result<std::vector<std::optional<std::string>>> get_many(const std::vector<std::string>& keys);
  // Every pair gets the same ttl.
  Status set_many(const std::vector<std::pair<std::string, std::string>>& items,
                  std::optional<std::uint64_t> ttl_seconds);
  // The number of keys removed (a repeated key counts once).
  Result<std::uint64_t> delete_many(const std::vector<std::string>& keys);
  // Never fails.
  std::vector<bool> exists_many(const std::vector<std::string>& keys);
  // Removes every listed key in which the RE2 `pattern` matches anywhere
  // (unanchored); returns the count. A pattern that does not compile fails
  // with Other "Invalid pattern: {RE2's description}", even on an empty cache,
  // and nothing is removed.
  Result<std::uint64_t> invalidate_pattern(std::string_view pattern);
};

using CacheHandle = std::shared_ptr<Cache>;

}  // namespace zorv::cache

// Cache settings and the backend selection.
//
// `CacheConfig` and `CachePolicy` are plain values, copied when handed over.
// Only `backend_type` and `redis_url` change behaviour; the other fields are
// carried for hosts to read and write. `create_cache_backend` turns a
// configuration into a backend handle and never fails: when Redis cannot be
// used it falls back to memory, logs a warning on "ZORV.Cache" and reports
// the type it really built.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/cache/cache.h"

namespace zorv {
class Logger;
}

namespace zorv::cache {

enum class CacheBackendType : std::uint8_t { Memory = 0, Redis = 1, Hybrid = 2 };

// "Memory", "Redis", "Hybrid".
std::string_view backend_type_name(CacheBackendType type) noexcept;

struct CacheConfig {
  bool enabled = true;
  std::uint64_t default_ttl_secs = 3600;
  std::uint64_t max_memory_mb = 512;
  std::uint64_t cleanup_interval_secs = 300;
  CacheBackendType backend_type = CacheBackendType::Memory;
  std::string redis_url = "redis://127.0.0.1:6379";
  std::uint64_t redis_pool_size = 10;

  static CacheConfig default_config() { return {}; }
};

struct CachePolicy {
  std::optional<std::chrono::nanoseconds> ttl = std::chrono::seconds(3600);
  bool refresh_on_access = false;
  std::optional<std::uint64_t> max_size;

  static CachePolicy default_policy() { return {}; }
};

struct SelectedBackend {
  CacheHandle backend;
  CacheBackendType type;  // what was really built (Memory after a fallback)
};

// Memory for Memory; a Redis or hybrid backend over `redis_url` for the other
// two. A Redis backend that cannot be built (bad URL, unreachable server
// after the connection's retries) gives a new memory backend instead, with a
// warning (see warn_cache: on `logger`, or standard error without one)
// giving the reason, e.g. "Cache backend Redis is not available (Redis
// connection error: Connection refused (127.0.0.1:1)); using the Memory
// backend".
SelectedBackend select_cache_backend(const CacheConfig& config, const std::shared_ptr<Logger>& logger = nullptr);
// The backend of select_cache_backend.
CacheHandle create_cache_backend(const CacheConfig& config, const std::shared_ptr<Logger>& logger = nullptr);

}  // namespace zorv::cache

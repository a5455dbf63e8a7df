#include "zorv/cache/config.h"

#include "zorv/cache/backends/hybrid_backend.h"
#include "zorv/cache/backends/memory_backend.h"
#include "zorv/cache/backends/redis_backend.h"
#include "zorv/cache/log_target.h"

namespace zorv::cache {

std::string_view backend_type_name(CacheBackendType type) noexcept {
  switch (type) {
    case CacheBackendType::Redis:
      return "Redis";
    case CacheBackendType::Hybrid:
      return "Hybrid";
    case CacheBackendType::Memory:
    default:
      return "Memory";
  }
}

SelectedBackend select_cache_backend(const CacheConfig& config, const std::shared_ptr<Logger>& logger) {
  Result<CacheHandle> built = fail(Error::other(""));
  switch (config.backend_type) {
    case CacheBackendType::Redis:
      built = RedisBackend::create(config.redis_url);
      break;
    case CacheBackendType::Hybrid:
      built = HybridBackend::create(config.redis_url);
      break;
    case CacheBackendType::Memory:
    default:
      return {MemoryBackend::create(), CacheBackendType::Memory};
  }
  if (built) return {std::move(*built), config.backend_type};
  // The reason names the server as far as it may be shown; the URL itself
  // is not repeated, so nothing of it shows that the Redis client held back.
  warn_cache(logger, "Cache backend " + std::string(backend_type_name(config.backend_type)) + " is not available (" +
                         built.error().message() + "); using the Memory backend");
  return {MemoryBackend::create(), CacheBackendType::Memory};
}

CacheHandle create_cache_backend(const CacheConfig& config, const std::shared_ptr<Logger>& logger) {
  return select_cache_backend(config, logger).backend;
}

}  // namespace zorv::cache

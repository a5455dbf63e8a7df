// Python classes of the cache's records: ZORVCacheStats and ZORVCachedValue.
#include "zorv/cache/cache.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using cache::CachedValue;
using cache::CacheStats;

// Used by both the constructor and default_stats(), so the two give the same starting values.
CacheStats make_stats() { return CacheStats::default_stats(); }

// The counters are bound separately and can be written from Python. Assigning one does not update
// another: setting hits leaves hit_count and avg_hit_rate as they were.
ClassSpec build_cache_stats() {
  return ClassBuilder<CacheStats>("ZORVCacheStats", "ZORVCacheStats()\n--\n\nCache statistics")
      .constructor<&make_stats>()
      .static_method<&make_stats>("default_stats()\n--\n\n")
      .field_rw<&CacheStats::hits>("hits")
      .field_rw<&CacheStats::misses>("misses")
      .field_rw<&CacheStats::entries>("entries")
      .field_rw<&CacheStats::memory_usage_bytes>("memory_usage_bytes")
      .field_rw<&CacheStats::avg_hit_rate>("avg_hit_rate")
      .field_rw<&CacheStats::hit_count>("hit_count")
      .field_rw<&CacheStats::miss_count>("miss_count")
      .field_rw<&CacheStats::eviction_count>("eviction_count")
      .build();
}

// ttl_seconds is a lifetime, whereas the expires_at attribute is a point in UNIX time, so a number
// fit for one is wrong for the other.
CachedValue make_value(std::string value, std::optional<std::uint64_t> ttl_seconds) {
  return CachedValue::create(std::move(value), ttl_seconds);
}
// Python sees this as default, which C++ reserves and so cannot be the function's name.
CachedValue default_value() { return CachedValue::make_default(); }
bool value_is_expired(const CachedValue& v) { return v.is_expired(); }
// The reference is not const, so touch changes the value inside the Python object and not a copy
// of it.
void value_touch(CachedValue& v) { v.touch(); }

// Assigning value, expires_at or last_accessed from Python writes the field directly and runs
// neither create nor touch.
ClassSpec build_cached_value() {
  return ClassBuilder<CachedValue>("ZORVCachedValue",
                                   "ZORVCachedValue(value, ttl_seconds)\n--\n\n"
                                   "Cached value wrapper with TTL and LRU support.")
      .constructor<&make_value>()
      .method<&value_is_expired>("is_expired($self)\n--\n\n")
      .method<&value_touch>("touch($self)\n--\n\n")
      .static_method<&default_value>("default()\n--\n\n")
      .field_rw<&CachedValue::value>("value", "The cached value as a string")
      .field_rw<&CachedValue::expires_at>(
          "expires_at",
          "Optional expiration timestamp (UNIX epoch seconds)\nIf None, the value never expires based on TTL")
      .field_rw<&CachedValue::last_accessed>(
          "last_accessed",
          "Optional last access timestamp (UNIX epoch seconds)\nUsed for LRU-based cache eviction policies")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Ties each record type to its builder, which has internal linkage and can be named from this file
// alone.
ZORV_PY_CLASS(zorv::cache::CacheStats, "ZORVCacheStats", zorv::py::build_cache_stats)
ZORV_PY_CLASS(zorv::cache::CachedValue, "ZORVCachedValue", zorv::py::build_cached_value)

// C objects of the cache: its settings and the in-memory backend.
#include <memory>

#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/cache/backends/memory_backend.h"
#include "zorv/cache/config.h"

using namespace zorv::c_api;

struct zorv_cache_config {
  zorv::cache::CacheConfig value;
};
// One shared reference: the store goes with the last holder.
struct zorv_memory_cache {
  std::shared_ptr<zorv::cache::MemoryBackend> value;
};

ZORV_C_API zorv_cache_config* zorv_cache_config_new(void) {
  return c_guarded([] { return new zorv_cache_config{zorv::cache::CacheConfig::default_config()}; });
}

ZORV_C_API void zorv_cache_config_free(zorv_cache_config* config) { delete config; }

ZORV_C_API zorv_memory_cache* zorv_memory_cache_new(void) {
  return c_guarded([] { return new zorv_memory_cache{zorv::cache::MemoryBackend::create()}; });
}

ZORV_C_API void zorv_memory_cache_free(zorv_memory_cache* cache) { delete cache; }

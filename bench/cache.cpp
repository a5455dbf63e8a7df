// Cache manager set+get: memory backend, and Redis backend on the server of
// ZORV_TEST_REDIS_URL (skipped without it). Compare with
// bench/python/cache_bench.py (cachetools, redis-py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "zorv/cache/backends/memory_backend.h"
#include "zorv/cache/backends/redis_backend.h"
#include "zorv/cache/manager.h"

namespace {

void run(benchmark::State& state, zorv::cache::CacheManager& m) {
  std::uint64_t i = 0;
  for (auto _ : state) {
    const std::string key = "bench:" + std::to_string(i++ % 100000);
    (void)m.set(key, "value", 3600);
    benchmark::DoNotOptimize(m.get(key));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ManagerMemorySetGet(benchmark::State& state) {
  zorv::cache::CacheManager m(zorv::cache::MemoryBackend::create());
  run(state, m);
}
BENCHMARK(BM_ManagerMemorySetGet);

void BM_ManagerRedisSetGet(benchmark::State& state) {
  const char* url = std::getenv("ZORV_TEST_REDIS_URL");
  if (!url || !*url) {
    state.SkipWithError("ZORV_TEST_REDIS_URL is not set");
    return;
  }
  auto backend = zorv::cache::RedisBackend::create(url);
  if (!backend) {
    state.SkipWithError(backend.error().message().c_str());
    return;
  }
  zorv::cache::CacheManager m(*backend);
  run(state, m);
  (void)m.clear();
}
BENCHMARK(BM_ManagerRedisSetGet);

}  // namespace

BENCHMARK_MAIN();

// Redis-backed cache set + get against hiredis called directly with the same
// commands on the same server (ZORV_TEST_REDIS_URL): SETEX then GET of
// "zorv:cache:" + key, the value a JSON text encoded before and decoded after,
// one round trip each, a fresh key per operation.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "raw_redis.h"
#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>

#include "zorv/cache/backends/redis_backend.h"
#include "zorv/cache/manager.h"

namespace {

constexpr int kKeys = 100000;

void BM_RedisSetGetZorv(benchmark::State& state) {
  const char* url = std::getenv("ZORV_TEST_REDIS_URL");
  if (!url || !*url) return state.SkipWithError("ZORV_TEST_REDIS_URL is not set");
  auto backend = zorv::cache::RedisBackend::create(url);
  if (!backend) return state.SkipWithError(backend.error().message().c_str());
  zorv::cache::CacheManager m(*backend);
  std::uint64_t i = 0;
  for (auto _ : state) {
    const std::string key = "bench:" + std::to_string(i++ % kKeys);
    if (!m.set(key, "value", 3600)) return state.SkipWithError("set failed");
    auto got = m.get(key);
    if (!got || !*got) return state.SkipWithError("get failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RedisSetGetHiredis(benchmark::State& state) {
  bench::RawRedis redis;
  if (!redis.ok()) return state.SkipWithError(redis.error.c_str());
  auto run = [&](std::initializer_list<std::string> argv) { return redis.run(argv); };
  std::uint64_t i = 0;
  for (auto _ : state) {
    const std::string key = "zorv:cache:bench:" + std::to_string(i++ % kKeys);
    redisReply* set = run({"SETEX", key, "3600", nlohmann::json("value").dump()});
    if (!set || set->type == REDIS_REPLY_ERROR) return state.SkipWithError("SETEX failed");
    freeReplyObject(set);
    redisReply* get = run({"GET", key});
    if (!get || get->type != REDIS_REPLY_STRING) return state.SkipWithError("GET failed");
    auto value = nlohmann::json::parse(std::string_view(get->str, get->len)).get<std::string>();
    benchmark::DoNotOptimize(value);
    freeReplyObject(get);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RedisSetGetZorv)->Name("redis_cache_set_get_vs_hiredis/zorv")->UseRealTime();
BENCHMARK(BM_RedisSetGetHiredis)->Name("redis_cache_set_get_vs_hiredis/anchor")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

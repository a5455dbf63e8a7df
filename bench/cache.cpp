// Redis-backed cache set + get against hiredis called directly with the same
// commands on the same server (ZORV_TEST_REDIS_URL): SETEX then GET of
// "zorv:cache:" + key, the value a JSON text encoded before and decoded after,
// one round trip each, a fresh key per operation.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>

#include "zorv/cache/backends/redis_backend.h"
#include "zorv/cache/manager.h"
#include "zorv/clients/redis_connection.h"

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
  const char* url = std::getenv("ZORV_TEST_REDIS_URL");
  if (!url || !*url) return state.SkipWithError("ZORV_TEST_REDIS_URL is not set");
  auto parsed = zorv::clients::parse_redis_url(url);
  if (!parsed) return state.SkipWithError(parsed.error().message().c_str());
  timeval tv{10, 0};
  redisContext* c = redisConnectWithTimeout(parsed->host.c_str(), parsed->port, tv);
  if (!c || c->err) return state.SkipWithError("cannot connect");
  redisSetTimeout(c, tv);
  auto run = [&](std::initializer_list<std::string> argv) {
    std::vector<const char*> p;
    std::vector<size_t> l;
    for (const auto& a : argv) p.push_back(a.data()), l.push_back(a.size());
    return static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(p.size()), p.data(), l.data()));
  };
  if (!parsed->password.empty()) {
    redisReply* r = parsed->username.empty() ? run({"AUTH", parsed->password})
                                             : run({"AUTH", parsed->username, parsed->password});
    if (!r || r->type == REDIS_REPLY_ERROR) return state.SkipWithError("AUTH failed");
    freeReplyObject(r);
  }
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
  redisFree(c);
}

BENCHMARK(BM_RedisSetGetZorv)->Name("redis_cache_set_get_vs_hiredis/zorv")->UseRealTime();
BENCHMARK(BM_RedisSetGetHiredis)->Name("redis_cache_set_get_vs_hiredis/anchor")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

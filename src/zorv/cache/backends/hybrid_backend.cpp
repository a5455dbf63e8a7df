/*
 * Layers an in-memory cache over Redis behind one cache interface. Reads try memory first and copy
 * Redis hits back for a limited time, while writes, removals and clears go to memory and then
 * Redis. Stats, cleanup counts and key lists merge the two tiers.
 */
#include "zorv/cache/backends/hybrid_backend.h"

#include <algorithm>
#include <unordered_set>

#include "zorv/util/saturating.h"

namespace zorv::cache {

Result<std::shared_ptr<HybridBackend>> HybridBackend::create(std::string_view redis_url, clients::RedisOptions options) {
  auto memory = MemoryBackend::create();
  auto redis = RedisBackend::create(redis_url, std::move(options));
  if (!redis) return fail(std::move(redis.error()));
  return std::make_shared<HybridBackend>(std::move(memory), std::move(*redis));
}

HybridBackend::HybridBackend(std::shared_ptr<MemoryBackend> memory, std::shared_ptr<RedisBackend> redis)
    : memory_(std::move(memory)), redis_(std::move(redis)) {}

Result<std::optional<std::string>> HybridBackend::get(std::string_view key) {
  // A memory error is treated like a miss, so Redis still gets asked.
  if (auto local = memory_->get(key); local && *local) return local;
  auto remote = redis_->get_with_ttl(key);
  // A failed Redis lookup also reads as a plain miss, not as an error.
  if (!remote) return std::optional<std::string>();
  // The local copy never outlives the refill cap or the remaining Redis lifetime; an entry without
  // a TTL gets the cap.
  const std::uint64_t ttl = std::min(remote->ttl_seconds.value_or(kHybridRefillTtlSeconds), kHybridRefillTtlSeconds);
  // An entry about to expire in Redis is not worth a copy.
  if (ttl > 0) (void)memory_->set(key, remote->value, ttl);
  // Moving the value out must come after the refill, which still reads it.
  return std::optional<std::string>(std::move(remote->value));
}

Status HybridBackend::set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) {
  if (auto st = memory_->set(key, value, ttl_seconds); !st) return st;
  // If Redis fails here, its error is returned but the memory write stays in place.
  return redis_->set(key, value, ttl_seconds);
}

Result<bool> HybridBackend::remove(std::string_view key) {
  auto local = memory_->remove(key);
  if (!local) return local;
  auto remote = redis_->remove(key);
  if (!remote) return remote;
  // True when either tier held the key.
  return *local || *remote;
}

Status HybridBackend::clear() {
  if (auto st = memory_->clear(); !st) return st;
  return redis_->clear();
}

CacheStats HybridBackend::stats() {
  const CacheStats m = memory_->stats();
  const CacheStats r = redis_->stats();
  using util::saturating_add;
  CacheStats s;
  s.hits = saturating_add(m.hits, r.hits);
  s.misses = saturating_add(m.misses, r.misses);
  s.entries = saturating_add(m.entries, r.entries);
  s.memory_usage_bytes = saturating_add(m.memory_usage_bytes, r.memory_usage_bytes);
  s.hit_count = saturating_add(m.hit_count, r.hit_count);
  s.miss_count = saturating_add(m.miss_count, r.miss_count);
  s.eviction_count = saturating_add(m.eviction_count, r.eviction_count);
  // A plain mean, not weighted by traffic: rates 0.9 and 0.5 give 0.7. The sums above count an
  // entry present in both tiers twice.
  s.avg_hit_rate = (m.avg_hit_rate + r.avg_hit_rate) * 0.5;
  return s;
}

Result<std::uint64_t> HybridBackend::cleanup_expired() {
  auto local = memory_->cleanup_expired();
  if (!local) return local;
  auto remote = redis_->cleanup_expired();
  if (!remote) return remote;
  return util::saturating_add(*local, *remote);
}

bool HybridBackend::exists(std::string_view key) { return memory_->exists(key) || redis_->exists(key); }

Result<std::vector<std::string>> HybridBackend::keys() {
  auto local = memory_->keys();
  if (!local) return local;
  auto remote = redis_->keys();
  if (!remote) return remote;
  std::vector<std::string> out = std::move(*local);
  std::unordered_set<std::string> seen(out.begin(), out.end());
  for (auto& k : *remote) {
    // insert copies the key, so moving it afterwards is fine. Memory keys come first: [a, b] and
    // [b, c] give [a, b, c].
    if (seen.insert(k).second) out.push_back(std::move(k));
  }
  return out;
}

}  // namespace zorv::cache

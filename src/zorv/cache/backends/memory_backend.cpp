/*
 * Keeps entries in separately locked maps, with the shard chosen by a hash of the key. A write
 * builds its entry with a monotonic deadline and a fresh generation number, then puts it in place
 * under the shard's write lock. Reads take only the shared lock; when `get` or `exists` meets an
 * expired entry, it drops that lock and removes the entry in a second step that checks the
 * generation. Operations over the whole cache lock one shard at a time, so they see no single
 * moment of it.
 */
#include "zorv/cache/backends/memory_backend.h"

#include <mutex>

#include "zorv/util/saturating.h"

namespace zorv::cache {

namespace {

// A ttl of 0 gives a deadline equal to `now`; expired_at compares with >=, so such an entry is
// expired from the start.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::optional<std::uint64_t> ttl_seconds) {
  if (!ttl_seconds) return std::chrono::steady_clock::time_point::max();
  // A ttl too large for the clock saturates, which reads as "never".
  const auto ttl = util::saturating_duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<long double>(static_cast<long double>(*ttl_seconds)));
  return util::saturating_add(now, ttl);
}

}  // namespace

MemoryBackend::MemoryBackend() : shards_(std::make_unique<std::array<Shard, kShardCount>>()) {}

std::shared_ptr<MemoryBackend> MemoryBackend::create() { return std::make_shared<MemoryBackend>(); }

MemoryBackend::Shard& MemoryBackend::shard_for(std::string_view key) const {
  // Mix the hash so that the map's buckets and the shard choice use different bits.
  std::size_t h = std::hash<std::string_view>{}(key);
  h ^= h >> 29;
  h *= 0x9e3779b97f4a7c15ULL;
  // The top six bits give 0 to 63, so with 64 shards the modulo changes nothing; more shards would
  // need a smaller shift, or the extra ones would stay empty.
  return (*shards_)[(h >> 58) % kShardCount];
}

// Call it with no lock held on the shard: a shared_mutex cannot be upgraded from shared to
// exclusive, so the lock is taken afresh here. The generation shows whether another thread
// replaced the entry in between.
bool MemoryBackend::remove_if_same(Shard& shard, std::string_view key, std::uint64_t generation) {
  std::unique_lock lock(shard.mutex);
  auto it = shard.map.find(key);
  if (it == shard.map.end() || it->second.generation != generation) return false;
  shard.map.erase(it);
  return true;
}

Result<std::optional<std::string>> MemoryBackend::get(std::string_view key) {
  Shard& shard = shard_for(key);
  std::optional<std::string> value;
  // 0 means nothing to remove, as generations start at 1.
  std::uint64_t expired_generation = 0;
  {
    std::shared_lock lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it != shard.map.end()) {
      if (it->second.expired_at(std::chrono::steady_clock::now())) {
        expired_generation = it->second.generation;
      } else {
        value = it->second.record.value;
      }
    }
  }
  if (expired_generation != 0) remove_if_same(shard, key, expired_generation);
  if (value) {
    util::saturating_increment(hits_);
  } else {
    util::saturating_increment(misses_);
  }
  return value;
}

Status MemoryBackend::set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) {
  // Built before locking, so copying the value does not hold up the shard. Generations are only
  // compared for equality, so relaxed ordering is enough.
  Entry entry{CachedValue::create(std::string(value), ttl_seconds),
              deadline_after(std::chrono::steady_clock::now(), ttl_seconds),
              next_generation_.fetch_add(1, std::memory_order_relaxed)};
  Shard& shard = shard_for(key);
  std::unique_lock lock(shard.mutex);
  auto it = shard.map.find(key);
  if (it != shard.map.end()) {
    it->second = std::move(entry);
  } else {
    shard.map.emplace(std::string(key), std::move(entry));
  }
  return {};
}

Result<bool> MemoryBackend::remove(std::string_view key) {
  Shard& shard = shard_for(key);
  std::unique_lock lock(shard.mutex);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return false;
  shard.map.erase(it);
  return true;
}

// A `set` running meanwhile on a shard already emptied survives the call.
Status MemoryBackend::clear() {
  for (Shard& shard : *shards_) {
    std::unique_lock lock(shard.mutex);
    shard.map.clear();
  }
  return {};
}

CacheStats MemoryBackend::stats() {
  CacheStats s;
  s.hits = hits_.load(std::memory_order_relaxed);
  s.misses = misses_.load(std::memory_order_relaxed);
  return s;
}

// Expiry is tested under the write lock, so a key rewritten since the listing stays.
Result<std::uint64_t> MemoryBackend::cleanup_expired() {
  auto snapshot = keys();
  std::uint64_t removed = 0;
  for (const auto& key : *snapshot) {
    Shard& shard = shard_for(key);
    std::unique_lock lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it != shard.map.end() && it->second.expired_at(std::chrono::steady_clock::now())) {
      shard.map.erase(it);
      ++removed;
    }
  }
  return removed;
}

bool MemoryBackend::exists(std::string_view key) {
  Shard& shard = shard_for(key);
  std::uint64_t expired_generation = 0;
  {
    std::shared_lock lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return false;
    if (!it->second.expired_at(std::chrono::steady_clock::now())) return true;
    expired_generation = it->second.generation;
  }
  remove_if_same(shard, key, expired_generation);
  return false;
}

// Expired entries not yet taken out are listed too.
Result<std::vector<std::string>> MemoryBackend::keys() {
  std::vector<std::string> out;
  for (const Shard& shard : *shards_) {
    std::shared_lock lock(shard.mutex);
    out.reserve(out.size() + shard.map.size());
    for (const auto& [key, entry] : shard.map) out.push_back(key);
  }
  return out;
}

std::optional<CachedValue> MemoryBackend::peek(std::string_view key) const {
  Shard& shard = shard_for(key);
  std::shared_lock lock(shard.mutex);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return std::nullopt;
  return it->second.record;
}

}  // namespace zorv::cache

/*
 * Maps the cache operations onto Redis commands sent over one shared connection. Keys gain the
 * namespace prefix on the way out through storage_key and lose it again in `keys`. Read failures
 * are turned into misses or false, while writes, removals and listings return an error that names
 * the operation. `clear` and `keys` both start from list_namespace, which returns full storage
 * keys.
 */
#include "zorv/cache/backends/redis_backend.h"

#include <charconv>

#include "zorv/util/text.h"
#include "zorv/util/saturating.h"

namespace zorv::cache {

RedisBackend::RedisBackend(std::shared_ptr<clients::RedisConnection> connection) : connection_(std::move(connection)) {}

Result<std::shared_ptr<RedisBackend>> RedisBackend::create(std::string_view redis_url, clients::RedisOptions options) {
  auto url = clients::parse_redis_url(redis_url);
  if (!url) return fail(Error::other("Redis client error: " + url.error().text()));
  auto conn = clients::RedisConnection::connect(std::move(*url), std::move(options));
  if (!conn) return fail(Error::other("Redis connection error: " + conn.error().text()));
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<RedisBackend>(new RedisBackend(std::move(*conn)));
}

std::string RedisBackend::storage_key(std::string_view key) {
  std::string out;
  out.reserve(kRedisKeyPrefix.size() + key.size());
  out.append(kRedisKeyPrefix);
  out.append(key);
  return out;
}

void RedisBackend::count_read(bool hit) {
  util::saturating_increment(hit ? hit_count_ : miss_count_);
}

Result<std::optional<std::string>> RedisBackend::get(std::string_view key) {
  auto reply = connection_->command({"GET", storage_key(key)});
  // An absent key comes back as a nil reply, which is not a string, so it takes the same path as a
  // failed command.
  if (!reply || !reply->is_string() || !util::is_valid_utf8(reply->str)) {
    count_read(false);
    return std::optional<std::string>();
  }
  count_read(true);
  return std::optional<std::string>(std::move(reply->str));
}

std::optional<RedisBackend::ValueWithTtl> RedisBackend::get_with_ttl(std::string_view key) {
  const std::string k = storage_key(key);
  // Both commands travel together, yet the key can still expire between them, so the PTTL reply is
  // judged on its own.
  auto replies = connection_->pipeline({{"GET", k}, {"PTTL", k}});
  if (!replies || replies->size() != 2 || !(*replies)[0].is_string() || !util::is_valid_utf8((*replies)[0].str)) {
    count_read(false);
    return std::nullopt;
  }
  count_read(true);
  ValueWithTtl out{std::move((*replies)[0].str), std::nullopt};
  const auto& pttl = (*replies)[1];
  // PTTL answers in milliseconds, and the division rounds down so that a copy does not outlive the
  // original: 1999 gives 1, and 999 gives 0. A reply of -1 means the key has no expiry and leaves
  // ttl_seconds empty.
  if (pttl.is_integer() && pttl.integer >= 0) {
    out.ttl_seconds = static_cast<std::uint64_t>(pttl.integer) / 1000;
  } else if (pttl.is_integer() && pttl.integer == -2) {
    // Expired between the two commands: nothing left to live.
    out.ttl_seconds = 0;
  }
  return out;
}

Status RedisBackend::set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) {
  const std::string k = storage_key(key);
  // A plain SET also drops any expiry the key had, so replacing an entry without a ttl makes it
  // permanent.
  auto reply = ttl_seconds ? connection_->command({"SETEX", k, std::to_string(*ttl_seconds), value})
                           : connection_->command({"SET", k, value});
  if (!reply) return fail(Error::other("Redis set error: " + reply.error().text()));
  return {};
}

Result<bool> RedisBackend::remove(std::string_view key) {
  auto reply = connection_->command({"DEL", storage_key(key)});
  if (!reply) return fail(Error::other("Redis delete error: " + reply.error().text()));
  if (!reply->is_integer()) return fail(Error::other("Redis delete error: unexpected reply to DEL"));
  // DEL answers with the number of keys it deleted, here 0 or 1.
  return reply->integer != 0;
}

namespace {

// Returned keys still carry the prefix: `clear` passes them straight to DEL, and running them
// through storage_key would prefix them twice.
Result<std::vector<std::string>> list_namespace(clients::RedisConnection& conn) {
  std::string pattern(kRedisKeyPrefix);
  pattern += '*';
  auto reply = conn.command({"KEYS", pattern});
  if (!reply) return fail(Error::other("Redis keys error: " + reply.error().text()));
  if (!reply->is_array()) return fail(Error::other("Redis keys error: unexpected reply to KEYS"));
  std::vector<std::string> out;
  out.reserve(reply->elements.size());
  for (auto& e : reply->elements) {
    if (e.is_string()) out.push_back(std::move(e.str));
  }
  return out;
}

}  // namespace

Status RedisBackend::clear() {
  auto listed = list_namespace(*connection_);
  if (!listed) return fail(std::move(listed.error()));
  // DEL without a key is an error in Redis, so an empty namespace ends here as success.
  if (listed->empty()) return {};
  std::vector<std::string> argv;
  argv.reserve(listed->size() + 1);
  argv.emplace_back("DEL");
  for (auto& k : *listed) argv.push_back(std::move(k));
  // Only the listed keys go; one first written after the listing stays.
  auto reply = connection_->command(argv);
  if (!reply) return fail(Error::other("Redis clear error: " + reply.error().text()));
  return {};
}

CacheStats RedisBackend::stats() {
  CacheStats s;
  const std::uint64_t hits = hit_count_.load(std::memory_order_relaxed);
  const std::uint64_t misses = miss_count_.load(std::memory_order_relaxed);
  s.hits = s.hit_count = hits;
  s.misses = s.miss_count = misses;
  // Added as floating point, so the sum cannot wrap; the zero test avoids 0/0. With 3 hits and 1
  // miss the rate is 0.75.
  const long double total = static_cast<long double>(hits) + static_cast<long double>(misses);
  s.avg_hit_rate = total == 0 ? 0.0 : static_cast<double>(static_cast<long double>(hits) / total);
  auto reply = connection_->command({"DBSIZE"});
  if (reply && reply->is_integer() && reply->integer >= 0) {
    s.entries = static_cast<std::uint64_t>(reply->integer);
  } else if (reply && reply->is_string()) {
    std::uint64_t n = 0;
    const auto& t = reply->str;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be a number: "12" sets entries to 12, while "12a" leaves it at 0.
    if (ec == std::errc() && end == t.data() + t.size()) s.entries = n;
  }
  return s;
}

Result<std::uint64_t> RedisBackend::cleanup_expired() { return std::uint64_t{0}; }

// Does not touch the hit and miss counters.
bool RedisBackend::exists(std::string_view key) {
  auto reply = connection_->command({"EXISTS", storage_key(key)});
  return reply && reply->is_integer() && reply->integer != 0;
}

Result<std::vector<std::string>> RedisBackend::keys() {
  auto listed = list_namespace(*connection_);
  if (!listed) return fail(std::move(listed.error()));
  // The pattern guarantees the prefix, so cutting its 11 characters turns "zorv:cache:a" into "a".
  for (auto& k : *listed) k.erase(0, kRedisKeyPrefix.size());
  return listed;
}

}  // namespace zorv::cache

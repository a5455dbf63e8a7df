/*
 * Supplies what the backends share: the record with its wall-clock times, and the bulk operations.
 * The bulk operations go through the virtual basic ones, so a backend gets them without code of
 * its own. They hold no lock across keys, so other threads' changes can fall between two steps.
 */
#include "zorv/cache/cache.h"

#include <chrono>

#include <re2/re2.h>

#include "zorv/clients/re2_library.h"
#include "zorv/util/clock.h"
#include "zorv/util/saturating.h"

namespace zorv::cache {

std::uint64_t now_unix_seconds() noexcept {
  const std::int64_t s = util::unix_seconds(std::chrono::system_clock::now());
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

CachedValue CachedValue::create(std::string value, std::optional<std::uint64_t> ttl_seconds) {
  const std::uint64_t now = now_unix_seconds();
  CachedValue v;
  v.value = std::move(value);
  // Saturating, because a wrapped sum would put the expiry in the past.
  if (ttl_seconds) v.expires_at = util::saturating_add(now, *ttl_seconds);
  v.last_accessed = now;
  return v;
}

CachedValue CachedValue::make_default() {
  CachedValue v;
  v.last_accessed = now_unix_seconds();
  return v;
}

bool CachedValue::is_expired() const noexcept { return is_expired_at(now_unix_seconds()); }

void CachedValue::touch() noexcept { last_accessed = now_unix_seconds(); }

Cache::~Cache() = default;

// An error discards the values already read; the caller gets only the error.
Result<std::vector<std::optional<std::string>>> Cache::get_many(const std::vector<std::string>& keys) {
  std::vector<std::optional<std::string>> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto r = get(key);
    if (!r) return fail(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

Status Cache::set_many(const std::vector<std::pair<std::string, std::string>>& items,
                       std::optional<std::uint64_t> ttl_seconds) {
  for (const auto& [key, value] : items) {
    if (auto st = set(key, value, ttl_seconds); !st) return st;
  }
  return {};
}

Result<std::uint64_t> Cache::delete_many(const std::vector<std::string>& keys) {
  std::uint64_t count = 0;
  for (const auto& key : keys) {
    auto r = remove(key);
    if (!r) return fail(std::move(r.error()));
    if (*r) ++count;
  }
  return count;
}

std::vector<bool> Cache::exists_many(const std::vector<std::string>& keys) {
  std::vector<bool> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.push_back(exists(key));
  return out;
}

// Listing, library check and compilation all come before the first removal, so a failure in any of
// them leaves the cache unchanged.
Result<std::uint64_t> Cache::invalidate_pattern(std::string_view pattern) {
  auto listed = keys();
  if (!listed) return fail(std::move(listed.error()));
  if (auto lib = clients::re2_library(); !lib) return fail(Error::other(std::move(lib.error())));
  RE2::Options options;
  options.set_log_errors(false);
  // Built from pointer and length, since a string_view need not end in a null character.
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re.ok()) return fail(Error::other("Invalid pattern: " + re.error()));
  std::uint64_t count = 0;
  for (const auto& key : *listed) {
    // "user" also matches "old:user:1"; "^user" does not.
    if (!RE2::PartialMatch(key, re)) continue;
    auto r = remove(key);
    if (!r) return fail(std::move(r.error()));
    // A key that another thread removed since the listing is not counted.
    if (*r) ++count;
  }
  return count;
}

}  // namespace zorv::cache

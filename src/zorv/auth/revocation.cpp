/*
 * Keeps revoked tokens in a fixed number of shards, each a map from token to record under its own
 * lock. The token's hash picks the shard, so a lookup locks one shard, while sweeps and counts
 * visit the shards in turn. Adding a token also sweeps out expired records and then trims the
 * total to a cap.
 */
#include "zorv/auth/revocation.h"

#include <mutex>
#include <vector>

#include "zorv/auth/unix_time.h"
#include "zorv/util/saturating.h"
#include "zorv/util/uuid.h"

namespace zorv::auth {

JwtRevocationList::Shard& JwtRevocationList::shard_of(std::string_view token) {
  return shards_[TextHash{}(token) % kShards];
}
const JwtRevocationList::Shard& JwtRevocationList::shard_of(std::string_view token) const {
  return shards_[TextHash{}(token) % kShards];
}

void JwtRevocationList::revoke_token(std::string_view token, std::string_view user_id,
                                     std::optional<std::string> reason, std::uint64_t ttl_secs) {
  std::uint64_t now = unix_now();
  // The sum saturates, so a huge ttl_secs gives the latest possible expiry and does not wrap round
  // to a past one.
  RevokedTokenInfo info{util::uuid_v4(), std::string(user_id), now, util::saturating_add(now, ttl_secs),
                        std::move(reason)};
  {
    // The block ends the lock before purge, which locks this same shard again; holding it would
    // lock the mutex twice from one thread.
    Shard& s = shard_of(token);
    std::unique_lock lock(s.mu);
    auto it = s.entries.find(token);
    if (it != s.entries.end())
      it->second = std::move(info);
    else
      s.entries.emplace(std::string(token), std::move(info));
  }
  // A record counts as expired at its exact expiry second, so one added with a ttl_secs of 0 is
  // already removed here.
  purge(unix_now());
  // Evict beyond the cap, never the entry just revoked.
  while (get_revoked_count() > kMaxRevokedTokens) {
    bool evicted = false;
    for (auto& s : shards_) {
      std::unique_lock lock(s.mu);
      for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
        if (it->first == token) continue;
        // The erase invalidates the iterator, so the loop is left at once. One record goes per
        // round, then the total is counted again.
        s.entries.erase(it);
        evicted = true;
        break;
      }
      if (evicted) break;
    }
    // Without this the outer loop would never end when nothing but the new token is left to evict.
    if (!evicted) break;
  }
}

bool JwtRevocationList::is_revoked(std::string_view token) const {
  const Shard& s = shard_of(token);
  std::shared_lock lock(s.mu);
  // Presence alone decides; expires_at is not read here.
  return s.entries.find(token) != s.entries.end();
}

// Each shard is swept under its own lock, so an entry revoked anew meanwhile
// is judged by its new record and never lost.
std::uint64_t JwtRevocationList::purge(std::uint64_t now) {
  std::uint64_t removed = 0;
  for (auto& s : shards_) {
    std::unique_lock lock(s.mu);
    removed += std::erase_if(s.entries, [now](const auto& e) { return e.second.expires_at <= now; });
  }
  return removed;
}

bool JwtRevocationList::revoke_by_user(std::string_view user_id) {
  std::uint64_t removed = 0;
  for (auto& s : shards_) {
    std::unique_lock lock(s.mu);
    removed += std::erase_if(s.entries, [user_id](const auto& e) { return e.second.user_id == user_id; });
  }
  return removed > 0;
}

std::uint64_t JwtRevocationList::cleanup() { return purge(unix_now()); }

// The shards are locked one after another, so under concurrent changes the sum may match no single
// moment.
std::uint64_t JwtRevocationList::get_revoked_count() const {
  std::uint64_t n = 0;
  for (const auto& s : shards_) {
    std::shared_lock lock(s.mu);
    n += s.entries.size();
  }
  return n;
}

}  // namespace zorv::auth

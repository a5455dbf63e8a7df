// The token revocation list: token texts withdrawn before their expiry, each
// with a record of who, why, when and until when.
//
// A passive in-memory store, spread over shards that each have their own
// lock, so any number of threads may revoke and look up at once. Entries
// carry a lifetime of their own: expired ones are purged by every
// `revoke_token` and by `cleanup`, and the list keeps at most
// `kMaxRevokedTokens` entries, evicting others than the one just revoked.
// Times are wall-clock Unix seconds (0 before 1970); nothing fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "zorv/auth/text_map.h"

namespace zorv::auth {

struct RevokedTokenInfo {
  std::string token_id;  // a UUID naming the record, not the token
  std::string user_id;
  std::uint64_t revoked_at = 0;
  std::uint64_t expires_at = 0;  // of the entry, unrelated to the token's "exp"
  std::optional<std::string> reason;
};

inline constexpr std::uint64_t kMaxRevokedTokens = 10000;

class JwtRevocationList {
 public:
  JwtRevocationList() = default;
  JwtRevocationList(const JwtRevocationList&) = delete;
  JwtRevocationList& operator=(const JwtRevocationList&) = delete;

  // Revokes `token` until now + ttl_secs (saturating), replacing an earlier
  // record of it, then purges expired entries (those with expires_at <= now,
  // so a ttl of 0 leaves nothing) and evicts entries beyond the cap.
  void revoke_token(std::string_view token, std::string_view user_id, std::optional<std::string> reason,
                    std::uint64_t ttl_secs);
  // True while an entry is stored, expired or not (until a purge).
  bool is_revoked(std::string_view token) const;
  // Removes every entry of the user; true when there was one.
  bool revoke_by_user(std::string_view user_id);
  // Removes the expired entries; returns how many.
  std::uint64_t cleanup();
  std::uint64_t get_revoked_count() const;

 private:
  struct Shard {
    mutable std::shared_mutex mu;
    TextMap<RevokedTokenInfo> entries;
  };
  static constexpr std::size_t kShards = 16;

  Shard& shard_of(std::string_view token);
  const Shard& shard_of(std::string_view token) const;
  std::uint64_t purge(std::uint64_t now);

  std::array<Shard, kShards> shards_;
};

}  // namespace zorv::auth

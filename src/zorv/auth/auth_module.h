// auth/ — authentication and authorization: tokens, sessions, the revocation
// list, roles and permissions, OAuth providers, and the module that builds
// them together. Uses: base, util, rt, clients, cache. Start reading at
// auth_module.h, then the component you need (jwt.h, session.h, permissions.h,
// oauth.h).
//
// The authentication module: one token manager, session manager, permission
// manager, OAuth manager (with its cache) and revocation list, built from one
// `AuthConfig`.
//
// The module and its configuration never change after construction, so the
// accessors, `generate_test_token` and `validate_jwt_token` may be called from
// any number of threads; the components keep their own locking. Only
// construction may wait: for the Redis cache when `oauth_redis_cache_enabled`
// is set (bounded by the Redis connection's timeouts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/auth/jwt.h"
#include "zorv/auth/oauth.h"
#include "zorv/auth/permissions.h"
#include "zorv/auth/revocation.h"
#include "zorv/auth/session.h"
#include "zorv/base/error.h"

namespace zorv::auth {

struct AuthConfig {
  std::string jwt_secret;
  std::vector<std::string> oauth_providers;  // kept and reported only
  std::string redis_url = "redis://127.0.0.1:6379";
  std::uint64_t jwt_expiry_secs = 3600;
  std::uint64_t session_timeout_secs = 86400;
  bool enabled = true;               // reported only
  bool api_keys_enabled = true;      // reported only
  bool session_auth_enabled = true;  // reported only
  bool oauth_redis_cache_enabled = false;

  // The defaults, with `jwt_secret` from ZORV_JWT_SECRET when it is set and
  // valid UTF-8 (exactly as it stands), else 64 random bytes from the OS
  // source as 128 lower-case hex digits, new on every call.
  static AuthConfig default_config();
};

class AuthModule {
 public:
  // Fails with Config for an empty secret, and with RedisError
  // "Failed to create Redis cache for OAuth: {}" when the Redis cache is
  // wanted and cannot be had (the text never shows a password).
  static Result<std::shared_ptr<AuthModule>> create(AuthConfig config);

  const AuthConfig& config() const noexcept { return config_; }
  std::uint64_t jwt_expiry_secs() const noexcept { return jwt_->expiry_secs(); }

  // A token from the module's token manager; its errors unchanged.
  Result<std::string> generate_test_token(std::string_view subject, std::vector<std::string> roles,
                                          std::vector<std::string> permissions) const;
  // True when the token manager accepts the token and the revocation list
  // does not hold it; false for any refusal.
  bool validate_jwt_token(std::string_view token) const;

  const std::shared_ptr<SessionManager>& session_manager() const noexcept { return sessions_; }
  const std::shared_ptr<PermissionManager>& permission_manager() const noexcept { return permissions_; }
  const std::shared_ptr<OAuthManager>& oauth_manager() const noexcept { return oauth_; }
  const std::shared_ptr<JwtRevocationList>& revocation_list() const noexcept { return revocation_; }

 private:
  AuthModule(AuthConfig config, JwtManager jwt, std::shared_ptr<OAuthManager> oauth);

  AuthConfig config_;
  std::shared_ptr<const JwtManager> jwt_;
  std::shared_ptr<SessionManager> sessions_;
  std::shared_ptr<PermissionManager> permissions_;
  std::shared_ptr<OAuthManager> oauth_;
  std::shared_ptr<JwtRevocationList> revocation_;
};

}  // namespace zorv::auth

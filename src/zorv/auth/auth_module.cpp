/*
 * Builds the authentication components from one configuration and answers token requests through
 * them. Creation makes the token manager first, then the cache behind OAuth, and hands both to the
 * private constructor, which adds sessions, permissions and the revocation list. Validation later
 * combines the token manager with that list.
 */
#include "zorv/auth/auth_module.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "zorv/base/utf8.h"
#include "zorv/cache/backends/memory_backend.h"
#include "zorv/cache/backends/redis_backend.h"
#include "zorv/util/random.h"

namespace zorv::auth {

AuthConfig AuthConfig::default_config() {
  AuthConfig config;
  const char* env = std::getenv("ZORV_JWT_SECRET");
  // A value that is not valid UTF-8 is treated as if unset. An empty one is kept, and create()
  // then fails on it.
  if (env && is_valid_utf8(env)) {
    config.jwt_secret = env;
  } else {
    std::array<unsigned char, 64> bytes{};
    util::fill_os_random(bytes.data(), bytes.size());
    static const char* hex = "0123456789abcdef";
    config.jwt_secret.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
      // High nibble first: byte 0x3f gives "3f".
      config.jwt_secret += hex[b >> 4];
      config.jwt_secret += hex[b & 15];
    }
  }
  return config;
}

// Members initialise in declaration order, so config_ is filled before sessions_ reads its
// timeout; the parameter is already moved from by then.
AuthModule::AuthModule(AuthConfig config, JwtManager jwt, std::shared_ptr<OAuthManager> oauth)
    : config_(std::move(config)),
      jwt_(std::make_shared<const JwtManager>(std::move(jwt))),
      sessions_(std::make_shared<SessionManager>(config_.session_timeout_secs)),
      permissions_(std::make_shared<PermissionManager>()),
      oauth_(std::move(oauth)),
      revocation_(std::make_shared<JwtRevocationList>()) {}

Result<std::shared_ptr<AuthModule>> AuthModule::create(AuthConfig config) {
  // The secret is copied here because config is still needed whole for the module below.
  auto jwt = JwtManager::create(config.jwt_secret, config.jwt_expiry_secs);
  if (!jwt) return fail(std::move(jwt.error()));
  std::shared_ptr<cache::Cache> cache;
  if (config.oauth_redis_cache_enabled) {
    auto redis = cache::RedisBackend::create(config.redis_url);
    if (!redis) return fail(Error::redis("Failed to create Redis cache for OAuth: " + redis.error().message()));
    cache = std::move(*redis);
  } else {
    cache = cache::MemoryBackend::create();
  }
  auto oauth = std::make_shared<OAuthManager>(std::move(cache));
  // Uses new because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<AuthModule>(new AuthModule(std::move(config), std::move(*jwt), std::move(oauth)));
}

Result<std::string> AuthModule::generate_test_token(std::string_view subject, std::vector<std::string> roles,
                                                    std::vector<std::string> permissions) const {
  return jwt_->generate_token(subject, std::move(roles), std::move(permissions));
}

bool AuthModule::validate_jwt_token(std::string_view token) const {
  // A revoked token is refused even while its signature and expiry hold.
  return jwt_->validate_token(token).has_value() && !revocation_->is_revoked(token);
}

}  // namespace zorv::auth

/*
 * Exercises the authentication module from its default configuration through to a built module. A
 * guard object fixes the environment variable that supplies the signing secret. The tests then
 * build a configuration from it and hand that to AuthModule::create, which yields either a module
 * or an error. Copies of one configuration share a secret but not a revocation list. The guard
 * must be constructed before default_config is called, because the secret is read there.
 */
#include "zorv/auth/auth_module.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/free_port.h"
#include "support/servers.h"

namespace zorv::auth {
namespace {

// Sets or clears ZORV_JWT_SECRET for one test and restores it after.
class SecretEnv {
 public:
  explicit SecretEnv(const char* value) {
    // The old value is copied into a string before the variable changes, since the pointer from
    // getenv may not survive setenv or unsetenv.
    if (const char* old = std::getenv("ZORV_JWT_SECRET")) old_ = old;
    // A null value unsets the variable, while "" sets it to an empty text. The tests rely on the
    // two being different cases.
    if (value)
      ::setenv("ZORV_JWT_SECRET", value, 1);
    else
      ::unsetenv("ZORV_JWT_SECRET");
  }
  ~SecretEnv() {
    if (old_)
      ::setenv("ZORV_JWT_SECRET", old_->c_str(), 1);
    else
      ::unsetenv("ZORV_JWT_SECRET");
  }

 private:
  // Holds nothing when the variable was unset before, so the destructor can tell unsetting it from
  // restoring an empty text.
  std::optional<std::string> old_;
};

int closed_port() { return testing::free_loopback_port(); }

TEST(AuthConfig, SecretFromTheEnvironmentOrRandom) {
  {
    SecretEnv env("from-env");
    EXPECT_EQ(AuthConfig::default_config().jwt_secret, "from-env");
  }
  {
    SecretEnv env("");
    EXPECT_EQ(AuthConfig::default_config().jwt_secret, "");
  }
  // The two guards above sit in blocks of their own, so each has restored the variable before this
  // one reads it.
  SecretEnv env(nullptr);
  auto a = AuthConfig::default_config();
  auto b = AuthConfig::default_config();
  // 128 hexadecimal digits stand for 64 random bytes, and the inequality below shows that each
  // call draws its own.
  EXPECT_EQ(a.jwt_secret.size(), 128u);
  EXPECT_EQ(a.jwt_secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.jwt_secret, b.jwt_secret);
  EXPECT_TRUE(a.oauth_providers.empty());
  EXPECT_EQ(a.redis_url, "redis://127.0.0.1:6379");
  EXPECT_EQ(a.jwt_expiry_secs, 3600u);
  EXPECT_EQ(a.session_timeout_secs, 86400u);
  EXPECT_TRUE(a.enabled && a.api_keys_enabled && a.session_auth_enabled);
  EXPECT_FALSE(a.oauth_redis_cache_enabled);
}

TEST(AuthModule, IssuesAndChecksTokens) {
  SecretEnv env(nullptr);
  auto module = AuthModule::create(AuthConfig::default_config());
  ASSERT_TRUE(module) << module.error().message();
  auto& m = **module;
  EXPECT_EQ(m.jwt_expiry_secs(), 3600u);
  EXPECT_EQ(m.config().session_timeout_secs, 86400u);
  auto token = m.generate_test_token("alice", {"admin"}, {"read"});
  ASSERT_TRUE(token);
  EXPECT_TRUE(m.validate_jwt_token(*token));
  for (const char* bad : {"", "no-dots", "a.b.c"}) EXPECT_FALSE(m.validate_jwt_token(bad)) << bad;

  // Another random secret refuses it; a copy of the configuration accepts it.
  auto other = AuthModule::create(AuthConfig::default_config());
  ASSERT_TRUE(other);
  EXPECT_FALSE((*other)->validate_jwt_token(*token));
  auto twin = AuthModule::create(m.config());
  ASSERT_TRUE(twin);
  EXPECT_TRUE((*twin)->validate_jwt_token(*token));

  // A revoked token is refused by the module that revoked it.
  m.revocation_list()->revoke_token(*token, "alice", "user_logout", 3600);
  EXPECT_FALSE(m.validate_jwt_token(*token));
  // The twin verifies with the same secret, but the revocation was entered in the list of m, so
  // the token still passes here.
  EXPECT_TRUE((*twin)->validate_jwt_token(*token));
}

TEST(AuthModule, ComponentsStartEmpty) {
  SecretEnv env("s");
  auto module = AuthModule::create(AuthConfig::default_config());
  ASSERT_TRUE(module);
  // The two roles are the built-in ones, which exist before any are created.
  EXPECT_EQ((*module)->permission_manager()->list_roles().size(), 2u);
  EXPECT_TRUE((*module)->oauth_manager()->list_providers().empty());
  EXPECT_EQ((*module)->revocation_list()->get_revoked_count(), 0u);
  EXPECT_EQ((*module)->session_manager()->timeout_secs(), 86400u);
}

TEST(AuthModule, EmptySecretIsRefused) {
  SecretEnv env("");
  auto module = AuthModule::create(AuthConfig::default_config());
  ASSERT_FALSE(module);
  EXPECT_TRUE(module.error().is(ErrorKind::Config)) << module.error().message();
}

TEST(AuthModule, RedisCacheThatCannotBeReachedFailsWithoutThePassword) {
  SecretEnv env("s");
  auto config = AuthConfig::default_config();
  config.oauth_redis_cache_enabled = true;
  // The address carries a password and no user name, so the last check can search the error text
  // for it.
  config.redis_url = "redis://:pw-never-shown@127.0.0.1:" + std::to_string(closed_port()) + "/0";
  auto module = AuthModule::create(config);
  ASSERT_FALSE(module);
  EXPECT_TRUE(module.error().is(ErrorKind::RedisError));
  const std::string text = module.error().message();
  // With a start position of 0, rfind can match at the beginning alone, which makes this a prefix
  // test. What follows the prefix is left open.
  EXPECT_EQ(text.rfind("Redis error: Failed to create Redis cache for OAuth: Redis connection error: ", 0), 0u)
      << text;
  EXPECT_EQ(text.find("pw-never-shown"), std::string::npos) << text;
}

TEST(AuthModule, RedisCacheOnTheRealServer) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  SecretEnv env("s");
  auto config = AuthConfig::default_config();
  config.oauth_redis_cache_enabled = true;
  config.redis_url = url;
  auto module = AuthModule::create(config);
  ASSERT_TRUE(module) << module.error().message();
  EXPECT_TRUE((*module)->oauth_manager()->cache());
}

}  // namespace
}  // namespace zorv::auth

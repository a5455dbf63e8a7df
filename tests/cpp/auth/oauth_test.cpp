/*
 * Tests the OAuth manager against a local HTTP stub whose answer can be held back, and checks the
 * building of the authorization address. The stub keeps one code exchange waiting on another
 * thread while this thread uses the provider registry, then releases it and reads the token.
 */
#include "zorv/auth/oauth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "support/stub_http.h"
#include "zorv/cache/backends/memory_backend.h"

namespace zorv::auth {
namespace {

OAuthProvider provider(std::string id, const std::string& token_url) {
  return OAuthProvider{std::move(id), "P", "cid", "secret", "https://auth.example/authorize", token_url,
                       token_url, {"openid"}, true, std::nullopt};
}

TEST(OAuthManager, SlowProviderDoesNotHoldBackTheRegistry) {
  OAuthManager m(cache::MemoryBackend::create());
  testing::StubHttp slow(testing::http_answer("200 OK", R"({"access_token":"late"})"));
  slow.hold();
  m.register_provider(provider("slow", slow.base() + "/token"));

  // The async policy forces a separate thread. A deferred task would not start until get, and no
  // request would reach the stub.
  auto exchange = std::async(std::launch::async, [&] { return m.exchange_code_for_token("slow", "code", "cb"); });
  ASSERT_TRUE(slow.wait_for_requests(1));

  // While the exchange waits for its answer, writers and readers go ahead.
  m.register_provider(provider("other", "http://127.0.0.1:9/token"));
  EXPECT_TRUE(m.disable_provider("other"));
  EXPECT_TRUE(m.enable_provider("other"));
  EXPECT_TRUE(m.get_provider("other"));
  EXPECT_TRUE(m.get_auth_url("other", "s"));
  EXPECT_EQ(m.list_providers().size(), 2u);
  // A wait of zero seconds just asks for the state, and timeout means the exchange is still
  // pending after all the calls above.
  EXPECT_EQ(exchange.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  slow.release();
  auto token = exchange.get();
  ASSERT_TRUE(token) << token.error().message();
  ASSERT_TRUE(*token);
  EXPECT_EQ((*token)->access_token, "late");
  // The stub's answer has no token type, so "Bearer" is the default filled in.
  EXPECT_EQ((*token)->token_type, "Bearer");
}

TEST(OAuthManager, AuthorizationAddressKeepsTheFragmentLast) {
  auto p = provider("p", "");
  p.auth_url = "https://auth.example/authorize?prompt=1#section";
  p.scopes = {"openid", "email"};
  EXPECT_EQ(build_auth_url(p, "x y"),
            "https://auth.example/authorize?prompt=1&client_id=cid&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fauth"
            "%2Fcallback&response_type=code&scope=openid%20email&state=x%20y#section");
}

}  // namespace
}  // namespace zorv::auth

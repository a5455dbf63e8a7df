// The OAuth 2.0 authorization-code client: provider, token and user records
// and the `OAuthManager` that keeps the registered providers.
//
// The manager keeps providers by id (compared byte for byte) behind one fair
// read-write lock, and a cache handle it holds for its whole life without
// using it. A disabled provider stays registered but every operation that
// talks to a provider treats it as absent. Records are values: whatever goes
// in or comes out is a copy.
//
// HTTP operations copy the provider out under the read lock and release the
// lock before the exchange, so a slow provider never holds back
// registrations or lookups. Each exchange is one request through the
// library's HTTP client (http and https only, verified TLS, no redirects,
// bounded in time, 1 MiB body cap); nothing is cached or retried.
//
// Failures of the exchange are `ExternalError` values ("External error: ...")
// whose texts show addresses only in redacted form and never a secret. An
// answer with a status outside 200..299 is no error but an empty result.
// Thread safety: every operation may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/auth/text_map.h"
#include "zorv/base/error.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv::cache {
class Cache;
}

namespace zorv::auth {

// Where a provider sends the user back when it names no redirect address.
inline constexpr std::string_view kDefaultRedirectUri = "http://localhost:8080/auth/callback";

struct OAuthProvider {
  std::string id;
  std::string name;
  std::string client_id;
  std::string client_secret;
  std::string auth_url;
  std::string token_url;
  std::string user_info_url;
  std::vector<std::string> scopes;
  bool enabled = true;
  std::optional<std::string> redirect_uri;  // absent: kDefaultRedirectUri
};

// A token endpoint's answer.
struct OAuthToken {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::int64_t> expires_in;  // as the provider reported it
};

// A user-information endpoint's answer; `provider` is the id it was asked under.
struct OAuthUserInfo {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::string provider;
};

// The authorization address of `provider` (no lookup, no enabled check):
// `auth_url` followed by "?" (or "&" when it already has a query) and
// client_id, redirect_uri, response_type=code, scope (space-joined) and
// state, each value percent-encoded (A-Z a-z 0-9 - . _ ~ kept, "%20" for a
// space). A "#fragment" of `auth_url` stays at the end.
std::string build_auth_url(const OAuthProvider& provider, std::string_view state);

class OAuthManager {
 public:
  // A manager with no providers holding `cache` for its life.
  explicit OAuthManager(std::shared_ptr<cache::Cache> cache);
  OAuthManager(const OAuthManager&) = delete;
  OAuthManager& operator=(const OAuthManager&) = delete;

  const std::shared_ptr<cache::Cache>& cache() const noexcept { return cache_; }

  // ---- registry (none of these fail) ----
  // Stores a provider under its id, replacing any provider of that id whole.
  void register_provider(OAuthProvider provider);
  // A copy of the provider, enabled or not.
  std::optional<OAuthProvider> get_provider(std::string_view provider_id) const;
  // Copies of every provider, in unspecified order.
  std::vector<OAuthProvider> list_providers() const;
  // Set `enabled`; false when no provider has that id.
  bool enable_provider(std::string_view provider_id);
  bool disable_provider(std::string_view provider_id);

  // ---- provider operations ----
  // The authorization address; empty for an unknown or disabled provider.
  std::optional<std::string> get_auth_url(std::string_view provider_id, std::string_view state) const;
  // Authorization-code grant: POST of grant_type, code, redirect_uri,
  // client_id, client_secret to `token_url`. Empty for an unknown or disabled
  // provider or a non-2xx answer; ExternalError for a failed exchange, a body
  // that is not JSON, or an answer without a string "access_token"
  // ("Missing access_token").
  Result<std::optional<OAuthToken>> exchange_code_for_token(std::string_view provider_id, std::string_view code,
                                                            std::string_view redirect_uri) const;
  // Refresh-token grant: grant_type, refresh_token, client_id, client_secret.
  // Results and failures as for the code exchange.
  Result<std::optional<OAuthToken>> refresh_token(std::string_view provider_id,
                                                  std::string_view refresh_token) const;
  // GET of `user_info_url` with "Authorization: Bearer <token>". Empty as
  // above; ExternalError "Missing user id" / "Missing email" when "id" /
  // "email" is not a JSON string, or for a failed exchange (a control byte
  // in the token is refused before anything is sent).
  Result<std::optional<OAuthUserInfo>> get_user_info(std::string_view provider_id,
                                                     std::string_view access_token) const;
  // POST of token, client_id, client_secret to `token_url` + "/revoke"; true
  // for a 2xx answer. False for an unknown or disabled provider or any other
  // status; ExternalError for a failed exchange.
  Result<bool> revoke_token(std::string_view provider_id, std::string_view access_token) const;

 private:
  // A copy of the provider when it exists and is enabled.
  std::optional<OAuthProvider> enabled_provider(std::string_view provider_id) const;
  bool set_enabled(std::string_view provider_id, bool enabled);

  std::shared_ptr<cache::Cache> cache_;
  rt::FairRwLock<TextMap<OAuthProvider>> providers_;
};

}  // namespace zorv::auth

/*
 * Runs the client side of the OAuth authorization-code flow: it builds the login address, trades a
 * code or a refresh token for an access token, reads the user's profile and revokes tokens. The
 * providers sit in one shared table, reached through read and write guards. Each network operation
 * first copies the enabled provider out of that table, then sends its request, so no guard is held
 * while waiting for an answer. Failed requests and unusable bodies become External errors, while
 * an unknown or disabled provider and a refused request give an empty optional, or false when
 * revoking.
 */
#include "zorv/auth/oauth.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "zorv/clients/http_client.h"
#include "zorv/util/json.h"

namespace zorv::auth {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Keeps only the text of the HTTP client's error, so callers see transport failures as the same
// External kind as bad bodies.
Error external(const Error& client_error) { return Error::external(client_error.text()); }

// A member of a JSON object when it is a string.
std::optional<std::string> string_member(const nlohmann::json& doc, const char* name) {
  // A wrong type counts as absent: {"id": 42} gives nullopt here, which get_user_info then reports
  // as "Missing user id".
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> int64_member(const nlohmann::json& doc, const char* name) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  // The range test must come before the cast: 9223372036854775808 fits the unsigned type but would
  // turn negative as a signed one. It gives nullopt, as does 3600.0, which is a float and already
  // failed the integer test.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return it->get<std::int64_t>();
}

// The whole body of a 2xx answer as JSON.
Result<nlohmann::json> json_body(const clients::HttpResponse& response) {
  auto doc = util::json_parse(response.body);
  if (!doc) return fail(Error::external("error decoding response body: " + doc.error().text()));
  return std::move(*doc);
}

// One form POST to a token endpoint, turned into a token.
Result<std::optional<OAuthToken>> request_token(const std::string& url, const Fields& fields) {
  auto response = clients::http_post_form(url, fields);
  if (!response) return fail(external(response.error()));
  // Tested before parsing, so the body of a refused request is never read and need not be JSON.
  // The caller can't tell a rejected code from an unknown provider, as both are an empty optional.
  // An accepted answer without a string access_token is an error instead.
  if (!response->ok()) return std::optional<OAuthToken>{};
  auto doc = json_body(*response);
  if (!doc) return fail(std::move(doc.error()));
  auto access_token = string_member(*doc, "access_token");
  if (!access_token) return fail(Error::external("Missing access_token"));
  OAuthToken token;
  token.access_token = std::move(*access_token);
  // From here on nothing can refuse the token: a missing or mistyped member leaves its field
  // empty, and token_type falls back to "Bearer".
  token.refresh_token = string_member(*doc, "refresh_token");
  token.expires_in = int64_member(*doc, "expires_in");
  token.token_type = string_member(*doc, "token_type").value_or("Bearer");
  token.scope = string_member(*doc, "scope");
  return std::optional<OAuthToken>(std::move(token));
}

}  // namespace

// Scopes are joined with spaces first and encoded as one value, so the separators pass through the
// encoder too. An endpoint ending in "/auth?x=1#top" becomes
// "/auth?x=1&client_id=...&state=...#top".
std::string build_auth_url(const OAuthProvider& provider, std::string_view state) {
  std::string scopes;
  for (std::size_t i = 0; i < provider.scopes.size(); ++i) {
    if (i > 0) scopes += ' ';
    scopes += provider.scopes[i];
  }
  std::string_view redirect = provider.redirect_uri ? std::string_view(*provider.redirect_uri) : kDefaultRedirectUri;
  // The query belongs before a fragment of the endpoint address.
  std::string_view base = provider.auth_url;
  std::string_view fragment;
  if (auto hash = base.find('#'); hash != std::string_view::npos) {
    fragment = base.substr(hash);
    base = base.substr(0, hash);
  }
  std::string url;
  // The fixed parameter text takes 58 characters with its separator, so 96 leaves 38 for growth
  // from percent-encoding. This is only an estimate, and a longer result makes the string grow.
  url.reserve(base.size() + fragment.size() + 96 + provider.client_id.size() + redirect.size() + scopes.size() +
              state.size());
  url.append(base);
  url += base.find('?') == std::string_view::npos ? '?' : '&';
  url += "client_id=";
  url += clients::percent_encode(provider.client_id);
  url += "&redirect_uri=";
  url += clients::percent_encode(redirect);
  url += "&response_type=code&scope=";
  url += clients::percent_encode(scopes);
  url += "&state=";
  url += clients::percent_encode(state);
  url.append(fragment);
  return url;
}

OAuthManager::OAuthManager(std::shared_ptr<cache::Cache> cache) : cache_(std::move(cache)) {}

// Registering an id again replaces the whole entry, including its enabled flag, so a provider
// disabled earlier takes whatever flag the new value carries.
void OAuthManager::register_provider(OAuthProvider provider) {
  auto providers = providers_.write();
  auto it = providers->find(std::string_view(provider.id));
  if (it != providers->end()) {
    it->second = std::move(provider);
  } else {
    // The key needs its own copy of the id, because the provider holding it is moved into the same
    // new entry.
    std::string key = provider.id;
    providers->emplace(std::move(key), std::move(provider));
  }
}

// Returns a copy whether or not the provider is enabled; later changes to the table don't show in
// it.
std::optional<OAuthProvider> OAuthManager::get_provider(std::string_view provider_id) const {
  auto providers = providers_.read();
  auto it = providers->find(provider_id);
  if (it == providers->end()) return std::nullopt;
  return it->second;
}

std::vector<OAuthProvider> OAuthManager::list_providers() const {
  auto providers = providers_.read();
  std::vector<OAuthProvider> out;
  out.reserve(providers->size());
  for (const auto& [id, p] : *providers) out.push_back(p);
  return out;
}

// The result tells whether the provider exists, not whether the flag changed: enabling an enabled
// provider still returns true.
bool OAuthManager::set_enabled(std::string_view provider_id, bool enabled) {
  auto providers = providers_.write();
  auto it = providers->find(provider_id);
  if (it == providers->end()) return false;
  it->second.enabled = enabled;
  return true;
}

bool OAuthManager::enable_provider(std::string_view provider_id) { return set_enabled(provider_id, true); }
bool OAuthManager::disable_provider(std::string_view provider_id) { return set_enabled(provider_id, false); }

// The copy lets the guard go before the caller starts its request. A provider disabled after this
// point still has that request carried out with the copied settings.
std::optional<OAuthProvider> OAuthManager::enabled_provider(std::string_view provider_id) const {
  auto providers = providers_.read();
  auto it = providers->find(provider_id);
  if (it == providers->end() || !it->second.enabled) return std::nullopt;
  return it->second;
}

// Builds the address under the read guard without copying the provider, which is fine because no
// network work happens here.
std::optional<std::string> OAuthManager::get_auth_url(std::string_view provider_id, std::string_view state) const {
  auto providers = providers_.read();
  auto it = providers->find(provider_id);
  if (it == providers->end() || !it->second.enabled) return std::nullopt;
  return build_auth_url(it->second, state);
}

// OAuth expects the redirect_uri to match the one in the login request. get_auth_url sends the
// provider's own or kDefaultRedirectUri, while this one comes from the caller and is not compared
// with either.
Result<std::optional<OAuthToken>> OAuthManager::exchange_code_for_token(std::string_view provider_id,
                                                                        std::string_view code,
                                                                        std::string_view redirect_uri) const {
  auto provider = enabled_provider(provider_id);
  if (!provider) return std::optional<OAuthToken>{};
  return request_token(provider->token_url, {{"grant_type", "authorization_code"},
                                             {"code", std::string(code)},
                                             {"redirect_uri", std::string(redirect_uri)},
                                             {"client_id", provider->client_id},
                                             {"client_secret", provider->client_secret}});
}

// The refresh token passed in is not carried into the result. When the answer holds no new one,
// the field is empty and the caller must keep the old token to refresh again.
Result<std::optional<OAuthToken>> OAuthManager::refresh_token(std::string_view provider_id,
                                                              std::string_view refresh_token) const {
  auto provider = enabled_provider(provider_id);
  if (!provider) return std::optional<OAuthToken>{};
  return request_token(provider->token_url, {{"grant_type", "refresh_token"},
                                             {"refresh_token", std::string(refresh_token)},
                                             {"client_id", provider->client_id},
                                             {"client_secret", provider->client_secret}});
}

Result<std::optional<OAuthUserInfo>> OAuthManager::get_user_info(std::string_view provider_id,
                                                                 std::string_view access_token) const {
  auto provider = enabled_provider(provider_id);
  if (!provider) return std::optional<OAuthUserInfo>{};
  std::string bearer = "Bearer ";
  bearer += access_token;
  auto response = clients::http_get(provider->user_info_url, {{"Authorization", std::move(bearer)}});
  if (!response) return fail(external(response.error()));
  if (!response->ok()) return std::optional<OAuthUserInfo>{};
  auto doc = json_body(*response);
  if (!doc) return fail(std::move(doc.error()));
  // The id and email must be present as strings, or the whole call fails; the name and avatar_url
  // may be missing.
  auto id = string_member(*doc, "id");
  if (!id) return fail(Error::external("Missing user id"));
  auto email = string_member(*doc, "email");
  if (!email) return fail(Error::external("Missing email"));
  return std::optional<OAuthUserInfo>(OAuthUserInfo{std::move(*id), std::move(*email), string_member(*doc, "name"),
                                                    string_member(*doc, "avatar_url"), std::string(provider_id)});
}

// False covers an unknown or disabled provider as well as a refused request; only a failed request
// is an error.
Result<bool> OAuthManager::revoke_token(std::string_view provider_id, std::string_view access_token) const {
  auto provider = enabled_provider(provider_id);
  if (!provider) return false;
  auto response = clients::http_post_form(provider->token_url + "/revoke",
                                          {{"token", std::string(access_token)},
                                           {"client_id", provider->client_id},
                                           {"client_secret", provider->client_secret}});
  if (!response) return fail(external(response.error()));
  return response->ok();
}

}  // namespace zorv::auth

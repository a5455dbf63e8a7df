// Python classes of the OAuth client: ZORVOAuthProvider, ZORVOAuthToken,
// ZORVOAuthUserInfo and ZORVOAuthManager.
#include <memory>

#include "zorv/auth/py_oauth.h"
#include "zorv/cache/backends/memory_backend.h"
#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"

namespace zorv::py {
namespace {

using auth::OAuthManager;
using auth::OAuthProvider;
using auth::OAuthToken;
using auth::OAuthUserInfo;
using auth::PyOAuthManager;

// ---- records ----------------------------------------------------------------------

OAuthProvider make_provider(std::string id, std::string name, std::string client_id, std::string client_secret,
                            std::string auth_url, std::string token_url, std::string user_info_url,
                            std::vector<std::string> scopes, bool enabled, std::optional<std::string> redirect_uri) {
  // The values fill the members by position, so this list must keep the member order of
  // OAuthProvider. The first seven are strings, and swapping two of them would still compile. The
  // parameters are taken by value so that they can be moved here rather than copied a second time.
  return OAuthProvider{std::move(id),        std::move(name),      std::move(client_id),
                       std::move(client_secret), std::move(auth_url), std::move(token_url),
                       std::move(user_info_url), std::move(scopes),   enabled,
                       std::move(redirect_uri)};
}

// The first line of the class text, up to the "--" mark, is the form CPython reads as a text
// signature. It is plain text, so a change to the parameters of make_provider has to be repeated
// there by hand. Members are bound with field_rw and can be assigned from Python. An absent
// redirect_uri is stored as absent: the default that its field text names is not filled in by
// make_provider.
ClassSpec build_provider() {
  return ClassBuilder<OAuthProvider>(
             "ZORVOAuthProvider",
             "ZORVOAuthProvider(id, name, client_id, client_secret, auth_url, token_url, user_info_url, scopes, "
             "enabled, redirect_uri)\n--\n\n"
             "OAuth provider configuration.\n\n"
             "This struct defines the configuration for an OAuth identity provider,\n"
             "including client credentials, endpoints, scopes, and redirect URI.")
      .constructor<&make_provider>()
      .field_rw<&OAuthProvider::id>("id", "Unique identifier for the OAuth provider")
      .field_rw<&OAuthProvider::name>("name", "Human-readable name of the provider (e.g., \"Google\", \"GitHub\")")
      .field_rw<&OAuthProvider::client_id>("client_id", "OAuth client ID issued by the provider")
      .field_rw<&OAuthProvider::client_secret>("client_secret", "OAuth client secret issued by the provider")
      .field_rw<&OAuthProvider::auth_url>("auth_url", "Authorization endpoint URL for initiating OAuth flow")
      .field_rw<&OAuthProvider::token_url>("token_url", "Token endpoint URL for exchanging authorization codes")
      .field_rw<&OAuthProvider::user_info_url>("user_info_url",
                                               "User information endpoint URL for retrieving user details")
      .field_rw<&OAuthProvider::scopes>("scopes", "Requested OAuth scopes (e.g., \"openid\", \"email\", \"profile\")")
      .field_rw<&OAuthProvider::enabled>("enabled", "Whether the provider is enabled for authentication")
      .field_rw<&OAuthProvider::redirect_uri>(
          "redirect_uri",
          "Redirect URI for OAuth callback (defaults to \"http://localhost:8080/auth/callback\" if not set)")
      .build();
}

// Absent optionals stay absent, so a reader can tell a missing refresh token from an empty string.
// expires_in is a duration and not a clock time: 3600 means one hour, counted from when the token
// was issued.
OAuthToken make_token(std::string access_token, std::string token_type, std::optional<std::string> refresh_token,
                      std::optional<std::string> scope, std::optional<std::int64_t> expires_in) {
  // The order is that of the members of OAuthToken. refresh_token and scope have the same type, so
  // exchanging them would compile and put each text under the other's name.
  return OAuthToken{std::move(access_token), std::move(token_type), std::move(refresh_token), std::move(scope),
                    expires_in};
}

// Read-only: a token is what a provider answered. No repr, so no token text
// reaches a log by accident.
ClassSpec build_token() {
  // The signature text, make_token and the field list name the same five values, and a new member
  // has to be added to all three. The members are bound with field here, where the other records
  // use field_rw.
  return ClassBuilder<OAuthToken>("ZORVOAuthToken",
                                  "ZORVOAuthToken(access_token, token_type, refresh_token, scope, expires_in)\n--\n\n"
                                  "OAuth token response.\n\n"
                                  "This struct represents the token response from an OAuth provider,\n"
                                  "including access token, refresh token, and expiration information.")
      .constructor<&make_token>()
      .field<&OAuthToken::access_token>("access_token", "The access token")
      .field<&OAuthToken::token_type>("token_type", "The token type")
      .field<&OAuthToken::refresh_token>("refresh_token", "The refresh token, if the provider issued one")
      .field<&OAuthToken::scope>("scope", "The granted scope as the provider wrote it")
      .field<&OAuthToken::expires_in>("expires_in", "The lifetime in seconds that the provider reported")
      .build();
}

// id, email and provider must be given, while name and avatar_url may be absent. The id is the
// provider's own, so the provider name is kept beside it to tell apart equal ids that come from
// two providers.
OAuthUserInfo make_user_info(std::string id, std::string email, std::optional<std::string> name,
                             std::optional<std::string> avatar_url, std::string provider) {
  return OAuthUserInfo{std::move(id), std::move(email), std::move(name), std::move(avatar_url), std::move(provider)};
}

// A user record is a plain value that Python may build and edit freely. Editing it changes that
// object alone, since get_user_info hands its result out by value.
ClassSpec build_user_info() {
  return ClassBuilder<OAuthUserInfo>("ZORVOAuthUserInfo",
                                     "ZORVOAuthUserInfo(id, email, name, avatar_url, provider)\n--\n\n"
                                     "OAuth user information.\n\n"
                                     "This struct represents the user information retrieved from an OAuth provider,\n"
                                     "including user ID, email, name, and profile information.")
      .constructor<&make_user_info>()
      .field_rw<&OAuthUserInfo::id>("id", "Unique user identifier from the OAuth provider")
      .field_rw<&OAuthUserInfo::email>("email", "User's email address from the provider")
      .field_rw<&OAuthUserInfo::name>("name", "User's full name from the provider")
      .field_rw<&OAuthUserInfo::avatar_url>("avatar_url", "URL to user's avatar profile image")
      .field_rw<&OAuthUserInfo::provider>("provider", "Name of the OAuth provider that authenticated the user")
      .build();
}

// ---- manager ------------------------------------------------------------------------

PyOAuthManager make_manager() {
  // The manager is held by shared_ptr, so it lives until its last holder lets go, even if the
  // Python object is gone by then. Constness of the wrapper does not reach through the pointer,
  // which is why the methods below can take a const self and still change the manager.
  return PyOAuthManager{std::make_shared<OAuthManager>(cache::MemoryBackend::create())};
}

// Every method runs its operation inside a per-call scope, so a call from a
// thread that already drives asynchronous work is refused before it runs.
bool register_provider(const PyOAuthManager& self, OAuthProvider provider) {
  // The scope needs a name. An unnamed temporary would end at its own semicolon, and the operation
  // would then run outside it. As a local it lasts until the function returns, after the result
  // has been built. The same holds for the methods that follow.
  rt::CallScope scope;
  self.manager->register_provider(std::move(provider));
  // The value is fixed and says no more than that the manager's call came back. A refused call
  // does not get this far.
  return true;
}
// The provider is returned by value, so assigning to the fields of the Python object does not edit
// the manager's own record. "No provider" is an empty optional and not an error.
std::optional<OAuthProvider> get_provider(const PyOAuthManager& self, std::string_view provider_id) {
  rt::CallScope scope;
  return self.manager->get_provider(provider_id);
}
// Unlike the token calls below, this one has no Result and so no error to report, just a URL or
// nothing. state is the opaque OAuth value that comes back with the redirect. This wrapper does
// not keep it, so a caller who wants to compare it must hold on to it.
std::optional<std::string> get_auth_url(const PyOAuthManager& self, std::string_view provider_id,
                                        std::string_view state) {
  rt::CallScope scope;
  return self.manager->get_auth_url(provider_id, state);
}
// There are three outcomes to keep apart: an error in the Result, a success with an empty
// optional, and a success with a token. In OAuth the redirect_uri sent here has to equal the one
// used in the authorization request, and a code is good for one exchange.
Result<std::optional<OAuthToken>> exchange_code_for_token(const PyOAuthManager& self, std::string_view provider_id,
                                                          std::string_view code, std::string_view redirect_uri) {
  rt::CallScope scope;
  return self.manager->exchange_code_for_token(provider_id, code, redirect_uri);
}
// The caller supplies the access token. The wrapper neither looks one up nor refreshes it, and it
// passes on the same three outcomes as exchange_code_for_token.
Result<std::optional<OAuthUserInfo>> get_user_info(const PyOAuthManager& self, std::string_view provider_id,
                                                   std::string_view access_token) {
  rt::CallScope scope;
  return self.manager->get_user_info(provider_id, access_token);
}
// Inside the body the name refresh_token means the parameter, which hides this function. The call
// below is not affected, because it names the manager's member.
Result<std::optional<OAuthToken>> refresh_token(const PyOAuthManager& self, std::string_view provider_id,
                                                std::string_view refresh_token) {
  rt::CallScope scope;
  return self.manager->refresh_token(provider_id, refresh_token);
}
// A failed operation arrives as an error in the Result, so false is an answer and not a sign of
// failure.
Result<bool> revoke_token(const PyOAuthManager& self, std::string_view provider_id, std::string_view access_token) {
  rt::CallScope scope;
  return self.manager->revoke_token(provider_id, access_token);
}
// The vector is a snapshot: providers registered, enabled or disabled later do not show in it.
std::vector<OAuthProvider> list_providers(const PyOAuthManager& self) {
  rt::CallScope scope;
  return self.manager->list_providers();
}
// The change is made in the manager. Copies that get_provider or list_providers handed out earlier
// keep the enabled value they had.
bool disable_provider(const PyOAuthManager& self, std::string_view provider_id) {
  rt::CallScope scope;
  return self.manager->disable_provider(provider_id);
}
bool enable_provider(const PyOAuthManager& self, std::string_view provider_id) {
  rt::CallScope scope;
  return self.manager->enable_provider(provider_id);
}

// Methods are free functions bound by address, with the wrapped value as their first parameter;
// $self in the text stands for it. Adding an overload of one of them would leave its address here
// without a single target. The parameter names in the texts repeat those of the functions and must
// be changed along with them.
ClassSpec build_manager() {
  return ClassBuilder<PyOAuthManager>(
             "ZORVOAuthManager",
             "ZORVOAuthManager()\n--\n\n"
             "OAuth manager for handling multiple identity providers.\n\n"
             "This struct manages OAuth providers, handles token exchange, and retrieves user information.\n"
             "It supports concurrent access through a read-write lock and integrates with\n"
             "the ZORV cache system for token storage.")
      .constructor<&make_manager>()
      .method<&register_provider>("register_provider($self, provider)\n--\n\n")
      .method<&get_provider>("get_provider($self, provider_id)\n--\n\n")
      .method<&get_auth_url>("get_auth_url($self, provider_id, state)\n--\n\n")
      .method<&exchange_code_for_token>("exchange_code_for_token($self, provider_id, code, redirect_uri)\n--\n\n")
      .method<&get_user_info>("get_user_info($self, provider_id, access_token)\n--\n\n")
      .method<&refresh_token>("refresh_token($self, provider_id, refresh_token)\n--\n\n")
      .method<&revoke_token>("revoke_token($self, provider_id, access_token)\n--\n\n")
      .method<&list_providers>("list_providers($self)\n--\n\n")
      .method<&disable_provider>("disable_provider($self, provider_id)\n--\n\n")
      .method<&enable_provider>("enable_provider($self, provider_id)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// These lines stand outside the namespaces, hence the full names. The builders live in an unnamed
// namespace and can be named in this source file alone, so the lines cannot move to another one.
// Each Python name repeats the one given to its ClassBuilder.
ZORV_PY_CLASS(zorv::auth::OAuthProvider, "ZORVOAuthProvider", zorv::py::build_provider)
ZORV_PY_CLASS(zorv::auth::OAuthToken, "ZORVOAuthToken", zorv::py::build_token)
ZORV_PY_CLASS(zorv::auth::OAuthUserInfo, "ZORVOAuthUserInfo", zorv::py::build_user_info)
ZORV_PY_CLASS(zorv::auth::PyOAuthManager, "ZORVOAuthManager", zorv::py::build_manager)

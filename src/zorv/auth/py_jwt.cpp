// Python classes of signed tokens: ZORVJWTManager, ZORVJWTClaims and
// ZORVJWTValidationOptions.
#include "zorv/auth/jwt.h"
#include "zorv/python/binding.h"

namespace zorv::py {

template <>
ClassCell& class_cell<auth::JwtManager>();
template <>
ClassCell& class_cell<auth::JwtClaims>();
template <>
ClassCell& class_cell<auth::JwtValidationOptions>();

namespace {

using auth::JwtClaims;
using auth::JwtManager;
using auth::JwtValidationOptions;

Result<JwtManager> make_manager(std::string secret, std::uint64_t expiry_secs) {
  return JwtManager::create(std::move(secret), expiry_secs);
}

// Issuing and checking are synchronous and start no asynchronous work.
Result<std::string> generate(const JwtManager& self, std::string_view user_id, std::vector<std::string> roles,
                             std::vector<std::string> permissions) {
  return self.generate_token(user_id, std::move(roles), std::move(permissions));
}
Result<JwtClaims> validate(const JwtManager& self, std::string_view token) { return self.validate_token(token); }
std::uint64_t expiry(const JwtManager& self) { return self.expiry_secs(); }

ClassSpec build_manager() {
  return ClassBuilder<JwtManager>("ZORVJWTManager",
                                  "ZORVJWTManager(secret, expiry_secs)\n--\n\n"
                                  "JWT token manager for issuing and validating HS256 tokens.")
      .constructor<&make_manager>()
      .method<&generate>(
          "py_generate_token($self, user_id, roles, permissions)\n--\n\n"
          "Generates a new JWT token for the specified user with roles and permissions.")
      .method<&validate>("py_validate_token($self, token)\n--\n\nValidates a JWT token and returns the decoded claims.")
      .method<&expiry>("py_get_token_expiry($self)\n--\n\nReturns the default token expiry time in seconds.")
      .build();
}

// The claims are held, not shown: no attribute reads them.
ClassSpec build_claims() {
  return ClassBuilder<JwtClaims>("ZORVJWTClaims", "JWT claims decoded from a validated token.").build();
}

JwtValidationOptions make_options(bool validate_exp, bool validate_iat, std::vector<std::string> required_roles,
                                  std::vector<std::string> required_permissions) {
  return JwtValidationOptions{validate_exp, validate_iat, std::move(required_roles), std::move(required_permissions)};
}

ClassSpec build_options() {
  return ClassBuilder<JwtValidationOptions>(
             "ZORVJWTValidationOptions",
             "ZORVJWTValidationOptions(validate_exp, validate_iat, required_roles, required_permissions)\n--\n\n"
             "Options for JWT validation.")
      .constructor<&make_options>()
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::auth::JwtManager, "ZORVJWTManager", zorv::py::build_manager)
ZORV_PY_CLASS(zorv::auth::JwtClaims, "ZORVJWTClaims", zorv::py::build_claims)
ZORV_PY_CLASS(zorv::auth::JwtValidationOptions, "ZORVJWTValidationOptions", zorv::py::build_options)

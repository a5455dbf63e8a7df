// C objects of authentication and authorization: the module's settings, the
// token, session and permission managers.
#include "zorv.h"
#include "zorv/auth/auth_module.h"
#include "zorv/auth/jwt.h"
#include "zorv/auth/permissions.h"
#include "zorv/c_api/c_frame.h"

using namespace zorv::c_api;

struct zorv_jwt_manager {
  zorv::auth::JwtManager value;
};
struct zorv_auth_config {
  zorv::auth::AuthConfig value;
};
struct zorv_session_manager {
  zorv::auth::SessionManager value;
  // This constructor passes the timeout straight to the wrapped manager, and it means the struct
  // is built with parentheses, not as an aggregate like its neighbours.
  explicit zorv_session_manager(uint64_t timeout) : value(timeout) {}
};
struct zorv_permission_manager {
  zorv::auth::PermissionManager value;
};

// NULL means the secret was NULL, was not valid UTF-8, or was refused by the manager's create; an
// exception ends the process instead.
ZORV_C_API zorv_jwt_manager* zorv_jwt_manager_new(const char* secret, uint64_t expiry_secs) {
  return c_guarded([&]() -> zorv_jwt_manager* {
    auto text = read_c_string(secret);
    if (!text) return nullptr;
    // The view borrows the caller's bytes, so an owned string is made for the manager.
    auto manager = zorv::auth::JwtManager::create(std::string(*text), expiry_secs);
    if (!manager) return nullptr;  // an empty secret
    return new zorv_jwt_manager{std::move(*manager)};
  });
}

ZORV_C_API void zorv_jwt_manager_free(zorv_jwt_manager* manager) { delete manager; }

ZORV_C_API zorv_auth_config* zorv_auth_config_new(void) {
  // Settings start from default_config(), not from an empty-braced record.
  return c_guarded([] { return new zorv_auth_config{zorv::auth::AuthConfig::default_config()}; });
}

ZORV_C_API void zorv_auth_config_free(zorv_auth_config* config) { delete config; }

ZORV_C_API zorv_session_manager* zorv_session_manager_new(uint64_t timeout_secs) {
  // Capturing by reference is fine because the body runs before this function returns.
  return c_guarded([&] { return new zorv_session_manager(timeout_secs); });
}

ZORV_C_API void zorv_session_manager_free(zorv_session_manager* manager) { delete manager; }

ZORV_C_API zorv_permission_manager* zorv_permission_manager_new(void) {
  return c_guarded([] { return new zorv_permission_manager{}; });
}

ZORV_C_API void zorv_permission_manager_free(zorv_permission_manager* manager) { delete manager; }

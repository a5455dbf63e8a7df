// C objects of authentication and authorization: the token manager and the
// permission manager.
#include "zorv.h"
#include "zorv/auth/jwt.h"
#include "zorv/auth/permissions.h"
#include "zorv/c_api/c_frame.h"

using namespace zorv::c_api;

struct zorv_jwt_manager {
  zorv::auth::JwtManager value;
};
struct zorv_permission_manager {
  zorv::auth::PermissionManager value;
};

ZORV_C_API zorv_jwt_manager* zorv_jwt_manager_new(const char* secret, uint64_t expiry_secs) {
  return c_guarded([&]() -> zorv_jwt_manager* {
    auto text = read_c_string(secret);
    if (!text) return nullptr;
    auto manager = zorv::auth::JwtManager::create(std::string(*text), expiry_secs);
    if (!manager) return nullptr;  // an empty secret
    return new zorv_jwt_manager{std::move(*manager)};
  });
}

ZORV_C_API void zorv_jwt_manager_free(zorv_jwt_manager* manager) { delete manager; }

ZORV_C_API zorv_permission_manager* zorv_permission_manager_new(void) {
  return c_guarded([] { return new zorv_permission_manager{}; });
}

ZORV_C_API void zorv_permission_manager_free(zorv_permission_manager* manager) { delete manager; }

// C objects of authorization: the permission manager.
#include "zorv.h"
#include "zorv/auth/permissions.h"
#include "zorv/c_api/c_frame.h"

using namespace zorv::c_api;

struct zorv_permission_manager {
  zorv::auth::PermissionManager value;
};

ZORV_C_API zorv_permission_manager* zorv_permission_manager_new(void) {
  return c_guarded([] { return new zorv_permission_manager{}; });
}

ZORV_C_API void zorv_permission_manager_free(zorv_permission_manager* manager) { delete manager; }

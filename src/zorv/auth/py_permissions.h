// Class cells of the authorization records, for files that convert them.
#pragma once

#include <memory>

#include "zorv/auth/permissions.h"
#include "zorv/python/instance.h"

namespace zorv::auth {
// The Python object's value of ZORVPermissionManager: one manager, shared
// with whoever else holds it.
struct PyPermissionManager {
  std::shared_ptr<PermissionManager> manager;
};
}  // namespace zorv::auth

namespace zorv::py {
template <>
ClassCell& class_cell<auth::Permission>();
template <>
ClassCell& class_cell<auth::Role>();
template <>
ClassCell& class_cell<auth::PyPermissionManager>();
}  // namespace zorv::py

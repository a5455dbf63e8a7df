// Class cells of the OAuth records, for files that convert them.
#pragma once

#include <memory>

#include "zorv/auth/oauth.h"
#include "zorv/python/instance.h"

namespace zorv::auth {
// The Python object's value of ZORVOAuthManager: one manager, shared with
// whoever else holds it.
struct PyOAuthManager {
  std::shared_ptr<OAuthManager> manager;
};
}  // namespace zorv::auth

namespace zorv::py {
template <>
ClassCell& class_cell<auth::OAuthProvider>();
template <>
ClassCell& class_cell<auth::OAuthToken>();
template <>
ClassCell& class_cell<auth::OAuthUserInfo>();
template <>
ClassCell& class_cell<auth::PyOAuthManager>();
}  // namespace zorv::py

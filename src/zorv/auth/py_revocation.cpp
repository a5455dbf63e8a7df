// Python classes of token revocation: ZORVJWTRevocationList and
// ZORVRevokedTokenInfo.
#include <memory>

#include "zorv/auth/revocation.h"
#include "zorv/python/binding.h"

namespace zorv::auth {
// The Python object's value: one list, shared with whoever else holds it.
struct PyRevocationList {
  // A const wrapper still gives access to a list that can be changed, which lets revoke_token and
  // cleanup take a const self.
  std::shared_ptr<JwtRevocationList> list;
};
}  // namespace zorv::auth

namespace zorv::py {

// C++ requires a specialization to be declared before a use that would instantiate the primary
// template. These two declarations therefore stand ahead of the builders.
template <>
ClassCell& class_cell<auth::RevokedTokenInfo>();
template <>
ClassCell& class_cell<auth::PyRevocationList>();

namespace {

using auth::PyRevocationList;
using auth::RevokedTokenInfo;

PyRevocationList make_list() { return PyRevocationList{std::make_shared<auth::JwtRevocationList>()}; }

// The list's operations are synchronous; its shards do their own locking.
void revoke_token(const PyRevocationList& self, std::string_view token, std::string_view user_id,
                  std::optional<std::string> reason, std::uint64_t ttl_secs) {
  // ttl_secs counts from the moment of the call and is not a clock time. With the clock at 1000, a
  // value of 3600 gives a record that expires at 4600.
  self.list->revoke_token(token, user_id, std::move(reason), ttl_secs);
}
bool is_revoked(const PyRevocationList& self, std::string_view token) { return self.list->is_revoked(token); }
bool revoke_by_user(const PyRevocationList& self, std::string_view user_id) {
  return self.list->revoke_by_user(user_id);
}
std::uint64_t cleanup(const PyRevocationList& self) { return self.list->cleanup(); }
// The count takes in expired records that have not been swept yet. Calling cleanup first leaves
// them out.
std::uint64_t get_revoked_count(const PyRevocationList& self) { return self.list->get_revoked_count(); }

// No method here hands out the list's records; Python gets yes or no answers and counts.
ClassSpec build_list() {
  return ClassBuilder<PyRevocationList>("ZORVJWTRevocationList",
                                        "ZORVJWTRevocationList()\n--\n\n"
                                        "JWT token revocation list for managing invalidated tokens.")
      .constructor<&make_list>()
      .method<&revoke_token>("revoke_token($self, token, user_id, reason, ttl_secs)\n--\n\n")
      .method<&is_revoked>("is_revoked($self, token)\n--\n\n")
      .method<&revoke_by_user>("revoke_by_user($self, user_id)\n--\n\n")
      .method<&cleanup>("cleanup($self)\n--\n\n")
      .method<&get_revoked_count>("get_revoked_count($self)\n--\n\n")
      .build();
}

// Builds a record that stands alone and is not entered in a list; revoke_token makes its own.
// revoked_at and expires_at have the same type, so swapping them would compile.
RevokedTokenInfo make_info(std::string token_id, std::string user_id, std::uint64_t revoked_at,
                           std::uint64_t expires_at, std::optional<std::string> reason) {
  return RevokedTokenInfo{std::move(token_id), std::move(user_id), revoked_at, expires_at, std::move(reason)};
}

// The fields can be assigned, but this affects the Python object alone and does not lengthen or
// end a revocation.
ClassSpec build_info() {
  return ClassBuilder<RevokedTokenInfo>("ZORVRevokedTokenInfo",
                                        "ZORVRevokedTokenInfo(token_id, user_id, revoked_at, expires_at, reason)\n--\n\n"
                                        "Information about a revoked JWT token.")
      .constructor<&make_info>()
      .field_rw<&RevokedTokenInfo::token_id>("token_id", "Unique identifier for the revocation record")
      .field_rw<&RevokedTokenInfo::user_id>("user_id", "User ID associated with the revoked token")
      .field_rw<&RevokedTokenInfo::revoked_at>("revoked_at", "Unix timestamp when the token was revoked")
      .field_rw<&RevokedTokenInfo::expires_at>(
          "expires_at", "Unix timestamp when the token expires (may differ from original token expiry)")
      .field_rw<&RevokedTokenInfo::reason>(
          "reason", "Optional reason for revocation (e.g., \"user_logout\", \"security_breach\")")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The lines name builders from the unnamed namespace above and so belong in this source file.
ZORV_PY_CLASS(zorv::auth::PyRevocationList, "ZORVJWTRevocationList", zorv::py::build_list)
ZORV_PY_CLASS(zorv::auth::RevokedTokenInfo, "ZORVRevokedTokenInfo", zorv::py::build_info)

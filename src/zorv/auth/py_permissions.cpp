// Python classes of role-based access control: ZORVPermission, ZORVRole and
// ZORVPermissionManager.
#include <memory>
#include <set>

#include "zorv/auth/py_permissions.h"
#include "zorv/python/binding.h"
#include "zorv/rt/fault.h"

namespace zorv::py {
namespace {

using auth::Permission;
using auth::PermissionManager;
using auth::PyPermissionManager;
using auth::Role;

// ---- records ----------------------------------------------------------------------

Permission make_permission(std::optional<std::string> id, std::string name, std::string description,
                           std::string resource, std::string action) {
  // The id has to be settled before the next line moves resource and action away, since the
  // default is derived from both. The test asks whether an id was given and not whether it has
  // text, so an empty string passed as id is kept as it is.
  std::string key = id ? std::move(*id) : auth::default_permission_id(resource, action);
  // All five members are strings filled by position, so a wrong order would compile and go
  // unnoticed.
  return Permission{std::move(key), std::move(name), std::move(description), std::move(resource), std::move(action)};
}

// The constructor is the one thing bound here. The manager's methods take and return the
// permission as a whole object.
ClassSpec build_permission() {
  return ClassBuilder<Permission>(
             "ZORVPermission",
             "ZORVPermission(id, name, description, resource, action)\n--\n\n"
             "Permission definition for fine-grained access control.\n\n"
             "This struct defines a permission with a unique ID, name, description,\n"
             "resource, and action. Permissions follow the \"resource:action\" convention.")
      .constructor<&make_permission>()
      .build();
}

// Returns a Result, where make_permission returns a plain value, because deriving an id from the
// name can fail. An id that was given is used without that step and so cannot fail here.
Result<Role> make_role(std::optional<std::string> id, std::string name, std::string description,
                       std::vector<std::string> permissions, bool is_system) {
  if (!id) {
    // This reads name and must stay ahead of the return below, which moves name into the role.
    auto derived = auth::default_role_id(name);
    // Leaves before the permissions are touched, so no half-built role comes out of a failure.
    if (!derived) return fail(std::move(derived.error()));
    id = std::move(*derived);
  }
  // The list becomes a set, so duplicates fall together: "doc:read", "doc:read", "doc:write" gives
  // two entries. The strings can be moved out because the vector is this function's own copy.
  auth::TextSet set;
  for (auto& p : permissions) set.insert(std::move(p));
  // id holds a value on both paths by now, either the caller's or the derived one, so it can be
  // dereferenced without a test.
  return Role{std::move(*id), std::move(name), std::move(description), std::move(set), is_system};
}

// The role's set reads as a new Python set and is written from a set or frozenset.
std::set<std::string> role_permissions(const Role& r) { return {r.permissions.begin(), r.permissions.end()}; }
// Replaces the set and does not merge: a role with "a" and "b" that is assigned "b" and "c" ends
// with "b" and "c". An empty set leaves the role without permissions. Since reading gives a new
// set, adding to that set in Python changes nothing until it is assigned back through this
// function.
void set_role_permissions(Role& r, std::set<std::string> permissions) {
  r.permissions.clear();
  // The elements of a std::set are const, so the strings are copied here and cannot be moved.
  for (const auto& p : permissions) r.permissions.insert(p);
}

// permissions is bound through a pair of functions and not a member pointer, because the role
// stores a TextSet while Python exchanges a std::set. Roles that the manager returns are copies,
// so assigning to a field of one does not change the stored role.
ClassSpec build_role() {
  return ClassBuilder<Role>("ZORVRole",
                            "ZORVRole(id, name, description, permissions, is_system)\n--\n\n"
                            "Role definition for grouping permissions.\n\n"
                            "Roles are collections of permissions that can be assigned to users.\n"
                            "System roles cannot be deleted and are created automatically during initialization.")
      .constructor<&make_role>()
      .field_rw<&Role::id>("id", "Unique role identifier")
      .field_rw<&Role::name>("name", "Human-readable name for the role")
      .field_rw<&Role::description>("description",
                                    "Detailed description explaining the role's purpose and access level")
      .field_rw<&role_permissions, &set_role_permissions>("permissions", "Set of permission IDs assigned to this role")
      .field_rw<&Role::is_system>("is_system", "Whether this is a system role that cannot be deleted")
      .build();
}

// ---- manager ------------------------------------------------------------------------

PyPermissionManager make_manager() { return PyPermissionManager{std::make_shared<PermissionManager>()}; }

// The operations only take the manager's locks and spawn no task, so each
// method needs no scope of its own: refusing a call from a thread that
// already drives asynchronous work is all a scope would add, at a fraction
// of the cost of the check itself.
void create_permission(const PyPermissionManager& self, Permission permission) {
  // This comes first in each method, so a refused call has changed nothing. Its result is not
  // looked at, which means that a refusal has to leave by exception.
  rt::ensure_not_in_runtime();
  self.manager->create_permission(std::move(permission));
}
void create_role(const PyPermissionManager& self, Role role) {
  rt::ensure_not_in_runtime();
  self.manager->create_role(std::move(role));
}
// The two ids are taken by value and moved into the manager. The lookups and removals below pass
// views instead, so they need no strings of their own.
bool assign_role_to_user(const PyPermissionManager& self, std::string user_id, std::string role_id) {
  rt::ensure_not_in_runtime();
  return self.manager->assign_role_to_user(std::move(user_id), std::move(role_id));
}
// The Python name differs from the manager's, which is user_has_permission. The answer is a bare
// bool, so false does not tell an unknown user from a known one who lacks the permission.
bool has_permission(const PyPermissionManager& self, std::string_view user_id, std::string_view permission_id) {
  rt::ensure_not_in_runtime();
  return self.manager->user_has_permission(user_id, permission_id);
}
// Gives copies of the roles as they are at the time of the call. Later changes in the manager do
// not reach them.
std::vector<Role> get_user_roles(const PyPermissionManager& self, std::string_view user_id) {
  rt::ensure_not_in_runtime();
  return self.manager->get_user_roles(user_id);
}
// The ids come as a list in the order the manager gives them; the wrapper neither sorts nor
// filters it.
std::vector<std::string> get_user_permissions(const PyPermissionManager& self, std::string_view user_id) {
  rt::ensure_not_in_runtime();
  return self.manager->get_user_permissions(user_id);
}
bool remove_role_from_user(const PyPermissionManager& self, std::string_view user_id, std::string_view role_id) {
  rt::ensure_not_in_runtime();
  return self.manager->remove_role_from_user(user_id, role_id);
}
std::vector<Role> list_roles(const PyPermissionManager& self) {
  rt::ensure_not_in_runtime();
  return self.manager->list_roles();
}
std::vector<Permission> list_permissions(const PyPermissionManager& self) {
  rt::ensure_not_in_runtime();
  return self.manager->list_permissions();
}
bool delete_role(const PyPermissionManager& self, std::string_view role_id) {
  rt::ensure_not_in_runtime();
  return self.manager->delete_role(role_id);
}
bool delete_permission(const PyPermissionManager& self, std::string_view permission_id) {
  rt::ensure_not_in_runtime();
  return self.manager->delete_permission(permission_id);
}
// An empty optional means that there is no role to return. It is a normal answer, not an error,
// and so is that of get_permission below.
std::optional<Role> get_role(const PyPermissionManager& self, std::string_view role_id) {
  rt::ensure_not_in_runtime();
  return self.manager->get_role(role_id);
}
std::optional<Permission> get_permission(const PyPermissionManager& self, std::string_view permission_id) {
  rt::ensure_not_in_runtime();
  return self.manager->get_permission(permission_id);
}
// The whole list goes to the manager in one call. A loop over has_permission would repeat the
// thread check for each id, and another thread could change the user's roles between two steps.
bool has_any_permission(const PyPermissionManager& self, std::string_view user_id,
                        std::vector<std::string> permissions) {
  rt::ensure_not_in_runtime();
  return self.manager->has_any_permission(user_id, permissions);
}
bool has_all_permissions(const PyPermissionManager& self, std::string_view user_id,
                         std::vector<std::string> permissions) {
  rt::ensure_not_in_runtime();
  return self.manager->has_all_permissions(user_id, permissions);
}

// The texts carry the parameter names for Python's help and have to follow the functions above.
// Binding is by function address, so each bound name must stay without overloads in this file.
ClassSpec build_permission_manager() {
  return ClassBuilder<PyPermissionManager>(
             "ZORVPermissionManager",
             "ZORVPermissionManager()\n--\n\n"
             "Permission manager for handling permissions, roles, and user assignments.\n\n"
             "This manager provides:\n"
             "- Permission CRUD operations\n"
             "- Role CRUD operations\n"
             "- User role assignments\n"
             "- Permission checking for users")
      .constructor<&make_manager>()
      .method<&create_permission>("create_permission($self, permission)\n--\n\n")
      .method<&create_role>("create_role($self, role)\n--\n\n")
      .method<&assign_role_to_user>("assign_role_to_user($self, user_id, role_id)\n--\n\n")
      .method<&has_permission>("has_permission($self, user_id, permission_id)\n--\n\n")
      .method<&get_user_roles>("get_user_roles($self, user_id)\n--\n\n")
      .method<&get_user_permissions>("get_user_permissions($self, user_id)\n--\n\n")
      .method<&remove_role_from_user>("remove_role_from_user($self, user_id, role_id)\n--\n\n")
      .method<&list_roles>("list_roles($self)\n--\n\n")
      .method<&list_permissions>("list_permissions($self)\n--\n\n")
      .method<&delete_role>("delete_role($self, role_id)\n--\n\n")
      .method<&delete_permission>("delete_permission($self, permission_id)\n--\n\n")
      .method<&get_role>("get_role($self, role_id)\n--\n\n")
      .method<&get_permission>("get_permission($self, permission_id)\n--\n\n")
      .method<&has_any_permission>("has_any_permission($self, user_id, permissions)\n--\n\n")
      .method<&has_all_permissions>("has_all_permissions($self, user_id, permissions)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The builders are in the unnamed namespace above, so these lines must stay in this source file.
// The Python names repeat those given to the ClassBuilder calls.
ZORV_PY_CLASS(zorv::auth::Permission, "ZORVPermission", zorv::py::build_permission)
ZORV_PY_CLASS(zorv::auth::Role, "ZORVRole", zorv::py::build_role)
ZORV_PY_CLASS(zorv::auth::PyPermissionManager, "ZORVPermissionManager", zorv::py::build_permission_manager)

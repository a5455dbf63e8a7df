// Role-based access control: permission and role records and the permission
// manager that keeps them in memory.
//
// A `PermissionManager` holds three maps, each behind its own fair read-write
// lock: the permission catalogue (id -> Permission), the roles (id -> Role)
// and the users' role assignments (user id -> set of role ids). The last two
// locks are a pair over one state word, so a check takes both at once. It starts
// with the two system roles "admin" (granting "*", every permission) and
// "user", and nothing else. Ids are compared byte for byte. Nothing is
// persisted; the manager lives as long as its owner (a Python object, the
// authentication module or a C handle).
//
// Thread safety: every operation may be called from any number of threads at
// once. An operation that holds two locks takes `user_roles` before `roles`;
// the `permissions` lock is never held with another. No operation fails, and
// none does input or output. The locks are taken in their waiting form, so
// the operations may run inside a per-call scope (`rt::CallScope`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/auth/slot_list.h"
#include "zorv/auth/text_map.h"
#include "zorv/auth/text_table.h"
#include "zorv/base/error.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/rt/fair_rw_lock_pair.h"

namespace zorv::auth {

// One permission that can be granted; by convention its id is "resource:action".
struct Permission {
  std::string id;
  std::string name;
  std::string description;
  std::string resource;
  std::string action;
};

// A named set of permission ids that can be assigned to users. "*" in the
// set grants every permission. A system role cannot be deleted.
struct Role {
  std::string id;
  std::string name;
  std::string description;
  TextSet permissions;
  bool is_system = false;
};

// The id of a permission made without one: "{resource}:{action}", nothing trimmed.
std::string default_permission_id(std::string_view resource, std::string_view action);
// The id of a role made without one: `name` lower-cased by full Unicode case
// mapping (a final capital sigma becomes the final form), then every space
// (U+0020 only) replaced by "_". "Content Editor" -> "content_editor".
// Fails (Other) only when the Unicode library cannot be opened.
Result<std::string> default_role_id(std::string_view name);

class PermissionManager {
 public:
  // A manager holding the system roles "admin" and "user", no permissions and
  // no assignments. Takes no lock, so it may be built on any thread.
  PermissionManager();
  PermissionManager(const PermissionManager&) = delete;
  PermissionManager& operator=(const PermissionManager&) = delete;

  // ---- roles ----
  // A copy of the role stored under `role_id`, if any.
  std::optional<Role> get_role(std::string_view role_id) const;
  // Copies of every role, in unspecified order.
  std::vector<Role> list_roles() const;
  // Stores `role` under its id, replacing any role of that id (system roles
  // included). Nothing is validated.
  void create_role(Role role);
  // Removes the role and withdraws it from every user (an emptied assignment
  // stays as an empty set). False when there is no such role or it is a
  // system role; then nothing changes.
  bool delete_role(std::string_view role_id);

  // ---- permissions ----
  // Stores `permission` under its id, replacing any record of that id.
  void create_permission(Permission permission);
  std::optional<Permission> get_permission(std::string_view permission_id) const;
  std::vector<Permission> list_permissions() const;
  // True when a record was removed. Roles keep the id in their sets.
  bool delete_permission(std::string_view permission_id);

  // ---- user assignments ----
  // Copies of the roles assigned to the user (ids without a role are passed over).
  std::vector<Role> get_user_roles(std::string_view user_id) const;
  // Assigns an existing role. True when newly assigned; false when the role
  // does not exist (no entry is made for the user) or was already assigned.
  bool assign_role_to_user(std::string user_id, std::string role_id);
  // The distinct permission ids the user's roles grant ("*" is listed as is).
  std::vector<std::string> get_user_permissions(std::string_view user_id) const;
  // True when the role was assigned and is now withdrawn. A user left with no
  // role loses its entry (also when nothing was withdrawn). Takes `roles` for
  // reading after `user_roles` to learn which slot the id names.
  bool remove_role_from_user(std::string_view user_id, std::string_view role_id);

  // ---- checks ----
  // True when a role of the user holds "*" or exactly `permission_id`.
  bool user_has_permission(std::string_view user_id, std::string_view permission_id) const;
  // True when any id is granted (false for none); each id is checked on its own.
  bool has_any_permission(std::string_view user_id, const std::vector<std::string>& permission_ids) const;
  // True when every id is granted (true for none); each id is checked on its own.
  bool has_all_permissions(std::string_view user_id, const std::vector<std::string>& permission_ids) const;

 private:
  // A role as the checks read it: its record (with an empty permission set)
  // and its permission ids with their hashes.
  struct StoredRole {
    Role record;
    TextTable<NoValue> grants;
    bool grants_all = false;  // "*" is one of the ids
    bool live = false;
  };
  // Roles live in numbered slots that users refer to; a slot is reused only
  // after its role was deleted, and deletion withdraws it from every user.
  struct RoleStore {
    TextTable<std::uint32_t> ids;  // role id -> slot
    std::vector<StoredRole> slots;
    std::vector<std::uint32_t> free_slots;
  };
  using UserTable = TextTable<SlotList>;  // user id -> slots of the roles held

  static RoleStore system_roles(const TextHasher& hasher);
  static void store_role(const TextHasher& hasher, StoredRole& slot, Role role);
  static Role copy_role(const StoredRole& stored);

  // One hasher for every table of the manager, so a text hashed once is
  // looked up anywhere; its key is drawn at random per manager.
  const TextHasher hasher_;
  rt::FairRwLock<TextMap<Permission>> permissions_;
  // user_roles (first) and roles (second); every operation that takes
  // user_roles also takes roles.
  rt::FairRwLockPair<UserTable, RoleStore> maps_;
};

}  // namespace zorv::auth

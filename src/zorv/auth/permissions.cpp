/*
 * Answers access checks by hashing the ids it looks up once, before taking a lock, and then
 * following slot numbers: a user's entry holds slots, and each slot holds a role whose grants are
 * searched with the same hash. Because users refer to roles by slot and not by id, a slot may be
 * freed only after it has left every user's list, which delete_role does under both write locks.
 * Lookups return copies made under the lock, so no caller holds a reference into the tables. The
 * permission catalogue stands apart: checks never consult it, so a role can grant an id that has
 * no record.
 */
#include "zorv/auth/permissions.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "zorv/clients/unicode_case.h"
#include "zorv/util/random.h"

namespace zorv::auth {

std::string default_permission_id(std::string_view resource, std::string_view action) {
  std::string id;
  // Exact size, so the appends do not reallocate: "document" and "read" need 8 + 1 + 4 = 13 bytes
  // for "document:read".
  id.reserve(resource.size() + 1 + action.size());
  id.append(resource).append(":").append(action);
  return id;
}

Result<std::string> default_role_id(std::string_view name) {
  auto id = clients::unicode_lower(name);
  // Spaces are replaced only on success; a failure is returned unchanged.
  if (id) std::replace(id->begin(), id->end(), ' ', '_');
  return id;
}

// Overwrites a slot in place, for a new role and a replaced one alike. The caller holds the roles
// write lock or owns a store that nobody shares yet.
void PermissionManager::store_role(const TextHasher& hasher, StoredRole& slot, Role role) {
  slot.grants.clear();
  slot.grants_all = false;
  for (const auto& p : role.permissions) {
    slot.grants.insert(hasher(p), p, NoValue{});
    // The flag spares checks a search for "*"; the id also stays in grants, so copies and listings
    // still show it.
    if (p == "*") slot.grants_all = true;
  }
  // The ids now live in grants alone; copy_role rebuilds the set from there.
  role.permissions.clear();
  slot.record = std::move(role);
  slot.live = true;
}

Role PermissionManager::copy_role(const StoredRole& stored) {
  Role out{stored.record.id, stored.record.name, stored.record.description, {}, stored.record.is_system};
  out.permissions.reserve(stored.grants.size());
  for (const auto& g : stored.grants) out.permissions.insert(g.key);
  return out;
}

PermissionManager::RoleStore PermissionManager::system_roles(const TextHasher& hasher) {
  RoleStore store;
  // The loop variable is a copy, since elements of an initializer list are const and could not be
  // moved from.
  for (Role role : {Role{"admin", "Administrator", "Full system access", {"*"}, true},
                    Role{"user",
                         "User",
                         "Standard user access",
                         {"read:profile", "update:profile", "read:own_data"},
                         true}}) {
    // The size before emplace_back is the index of the slot about to be added: admin gets 0, user
    // gets 1. The id is stored first because the next line moves the role away.
    store.ids.insert(hasher(role.id), role.id, static_cast<std::uint32_t>(store.slots.size()));
    store_role(hasher, store.slots.emplace_back(), std::move(role));
  }
  return store;
}

// The roles are filled before the lock exists, so no lock is taken here.
PermissionManager::PermissionManager() : hasher_(util::random_u64()), maps_(UserTable{}, system_roles(hasher_)) {}

// ---- roles ---------------------------------------------------------------------

std::optional<Role> PermissionManager::get_role(std::string_view role_id) const {
  const std::uint64_t h = hasher_(role_id);
  auto roles = maps_.second().read();
  const auto* id = roles->ids.find(h, role_id);
  if (!id) return std::nullopt;
  // The copy is complete before the read lock is released on return.
  return copy_role(roles->slots[id->value]);
}

std::vector<Role> PermissionManager::list_roles() const {
  auto roles = maps_.second().read();
  std::vector<Role> out;
  // Counts and walks ids, not slots, because slots also contains freed entries: after one of three
  // roles is deleted there are still 3 slots but 2 ids.
  out.reserve(roles->ids.size());
  for (const auto& id : roles->ids) out.push_back(copy_role(roles->slots[id.value]));
  return out;
}

void PermissionManager::create_role(Role role) {
  const std::uint64_t h = hasher_(role.id);
  auto roles = maps_.second().write();
  if (auto* id = roles->ids.find(h, role.id)) {
    // The slot number stays the same, so users who hold the role keep it and get the new grants at
    // once.
    store_role(hasher_, roles->slots[id->value], std::move(role));
    return;
  }
  std::uint32_t slot;
  if (!roles->free_slots.empty()) {
    // With admin in 0 and user in 1, a third role takes slot 2; once it is deleted, the next new
    // role takes 2 again instead of growing the vector to 3.
    slot = roles->free_slots.back();
    roles->free_slots.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(roles->slots.size());
    roles->slots.emplace_back();
  }
  roles->ids.insert(h, role.id, slot);
  store_role(hasher_, roles->slots[slot], std::move(role));
}

bool PermissionManager::delete_role(std::string_view role_id) {
  const std::uint64_t h = hasher_(role_id);
  {
    // Spares a refused deletion the write locks; the deciding check is below.
    auto roles = maps_.second().read();
    const auto* id = roles->ids.find(h, role_id);
    if (id && roles->slots[id->value].record.is_system) return false;
  }
  // The read lock above has ended with its block. Holding it here would break the order of users
  // before roles, and the write request on roles would wait for this thread's own read.
  auto users = maps_.first().write();
  auto roles = maps_.second().write();
  // Looked up afresh, since the role may have been deleted or replaced while no lock was held.
  const auto* id = roles->ids.find(h, role_id);
  if (!id) return false;
  // Copied out because erasing the id below ends the entry that id points to.
  const std::uint32_t slot = id->value;
  StoredRole& stored = roles->slots[slot];
  if (stored.record.is_system) return false;
  // Withdrawn from every user before the slot can be reused.
  for (auto& user : *users) user.value.erase(slot);
  roles->ids.erase(h, role_id);
  stored = StoredRole{};
  roles->free_slots.push_back(slot);
  return true;
}

// ---- permissions ---------------------------------------------------------------

void PermissionManager::create_permission(Permission permission) {
  auto perms = permissions_.write();
  auto it = perms->find(std::string_view(permission.id));
  if (it != perms->end()) {
    it->second = std::move(permission);
  } else {
    // The key is copied before the record is moved, as the id is needed in both.
    std::string key = permission.id;
    perms->emplace(std::move(key), std::move(permission));
  }
}

std::optional<Permission> PermissionManager::get_permission(std::string_view permission_id) const {
  auto perms = permissions_.read();
  auto it = perms->find(permission_id);
  if (it == perms->end()) return std::nullopt;
  return it->second;
}

std::vector<Permission> PermissionManager::list_permissions() const {
  auto perms = permissions_.read();
  std::vector<Permission> out;
  out.reserve(perms->size());
  for (const auto& [id, p] : *perms) out.push_back(p);
  return out;
}

bool PermissionManager::delete_permission(std::string_view permission_id) {
  auto perms = permissions_.write();
  auto it = perms->find(permission_id);
  if (it == perms->end()) return false;
  perms->erase(it);
  return true;
}

// ---- user assignments ------------------------------------------------------------

std::vector<Role> PermissionManager::get_user_roles(std::string_view user_id) const {
  const std::uint64_t h = hasher_(user_id);
  auto both = maps_.read_both();
  const UserTable* users = &both.first();
  const RoleStore* roles = &both.second();
  std::vector<Role> out;
  const auto* user = users->find(h, user_id);
  if (!user) return out;
  out.reserve(user->value.size());
  // Slots are used without a check: deletion withdraws them from users under both write locks, so
  // each one held here names an existing role.
  for (std::uint32_t slot : user->value) out.push_back(copy_role(roles->slots[slot]));
  return out;
}

bool PermissionManager::assign_role_to_user(std::string user_id, std::string role_id) {
  // Hashed before user_id is moved into the table below.
  const std::uint64_t user_hash = hasher_(user_id);
  const std::uint64_t role_hash = hasher_(role_id);
  // Both locks at once, so a role deleted meanwhile is never assigned.
  auto users = maps_.first().write();
  auto roles = maps_.second().read();
  const auto* id = roles->ids.find(role_hash, role_id);
  if (!id) return false;
  // Reached only once the role is known, so a refusal leaves no entry behind. A user already
  // present keeps the roles held so far.
  auto* user = users->insert(user_hash, std::move(user_id), SlotList{}).first;
  return user->value.insert(id->value);
}

std::vector<std::string> PermissionManager::get_user_permissions(std::string_view user_id) const {
  const std::uint64_t h = hasher_(user_id);
  // A set, so an id granted by two roles is listed once.
  TextSet granted;
  {
    auto both = maps_.read_both();
    const UserTable* users = &both.first();
    const RoleStore* roles = &both.second();
    if (const auto* user = users->find(h, user_id)) {
      for (std::uint32_t slot : user->value)
        for (const auto& g : roles->slots[slot].grants) granted.insert(g.key);
    }
  }
  std::vector<std::string> out;
  out.reserve(granted.size());
  for (auto it = granted.begin(); it != granted.end();) {
    // The iterator steps on before its node is taken out, which would invalidate it. An extracted
    // node's text can be moved, while a set's own elements are const.
    auto node = granted.extract(it++);
    out.push_back(std::move(node.value()));
  }
  return out;
}

bool PermissionManager::remove_role_from_user(std::string_view user_id, std::string_view role_id) {
  const std::uint64_t user_hash = hasher_(user_id);
  const std::uint64_t role_hash = hasher_(role_id);
  auto users = maps_.first().write();
  auto* user = users->find(user_hash, user_id);
  if (!user) return false;
  bool removed = false;
  {
    // Users hold only ids of existing roles (deletion withdraws them), so an
    // id the roles lack is not held.
    auto roles = maps_.second().read();
    if (const auto* id = roles->ids.find(role_hash, role_id)) removed = user->value.erase(id->value);
  }
  // Tested even when nothing was removed, because delete_role can leave an empty list behind.
  if (user->value.empty()) users->erase(user_hash, user_id);
  return removed;
}

// ---- checks ------------------------------------------------------------------------

bool PermissionManager::user_has_permission(std::string_view user_id, std::string_view permission_id) const {
  const std::uint64_t user_hash = hasher_(user_id);
  const std::uint64_t permission_hash = hasher_(permission_id);
  auto both = maps_.read_both();
  const UserTable* users = &both.first();
  const RoleStore* roles = &both.second();
  const auto* user = users->find(user_hash, user_id);
  if (!user) return false;
  for (std::uint32_t slot : user->value) {
    const StoredRole& role = roles->slots[slot];
    if (role.grants_all) return true;
    // Only the exact text matches: a grant of "read:*" covers the id "read:*" and not
    // "read:profile".
    if (role.grants.find(permission_hash, permission_id)) return true;
  }
  return false;
}

bool PermissionManager::has_any_permission(std::string_view user_id,
                                           const std::vector<std::string>& permission_ids) const {
  // The locks are taken anew for each id, so a role change in between can affect the later ids
  // only. The first granted id ends the loop.
  for (const auto& id : permission_ids)
    if (user_has_permission(user_id, id)) return true;
  return false;
}

bool PermissionManager::has_all_permissions(std::string_view user_id,
                                            const std::vector<std::string>& permission_ids) const {
  for (const auto& id : permission_ids)
    if (!user_has_permission(user_id, id)) return false;
  return true;
}

}  // namespace zorv::auth

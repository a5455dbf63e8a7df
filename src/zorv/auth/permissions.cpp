#include "zorv/auth/permissions.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "zorv/clients/unicode_case.h"

namespace zorv::auth {
namespace {

TextMap<Role> system_roles() {
  TextMap<Role> roles;
  roles.emplace("admin", Role{"admin", "Administrator", "Full system access", {"*"}, true});
  roles.emplace("user", Role{"user",
                             "User",
                             "Standard user access",
                             {"read:profile", "update:profile", "read:own_data"},
                             true});
  return roles;
}

}  // namespace

std::string default_permission_id(std::string_view resource, std::string_view action) {
  std::string id;
  id.reserve(resource.size() + 1 + action.size());
  id.append(resource).append(":").append(action);
  return id;
}

Result<std::string> default_role_id(std::string_view name) {
  auto id = clients::unicode_lower(name);
  if (id) std::replace(id->begin(), id->end(), ' ', '_');
  return id;
}

PermissionManager::PermissionManager() : roles_(system_roles()) {}

// ---- roles ---------------------------------------------------------------------

std::optional<Role> PermissionManager::get_role(std::string_view role_id) const {
  auto roles = roles_.read();
  auto it = roles->find(role_id);
  if (it == roles->end()) return std::nullopt;
  return it->second;
}

std::vector<Role> PermissionManager::list_roles() const {
  auto roles = roles_.read();
  std::vector<Role> out;
  out.reserve(roles->size());
  for (const auto& [id, role] : *roles) out.push_back(role);
  return out;
}

void PermissionManager::create_role(Role role) {
  auto roles = roles_.write();
  auto it = roles->find(std::string_view(role.id));
  if (it != roles->end()) {
    it->second = std::move(role);
  } else {
    std::string key = role.id;
    roles->emplace(std::move(key), std::move(role));
  }
}

bool PermissionManager::delete_role(std::string_view role_id) {
  {
    // Spares a refused deletion the write locks; the deciding check is below.
    auto roles = roles_.read();
    auto it = roles->find(role_id);
    if (it != roles->end() && it->second.is_system) return false;
  }
  auto users = user_roles_.write();
  auto roles = roles_.write();
  auto it = roles->find(role_id);
  if (it == roles->end() || it->second.is_system) return false;
  roles->erase(it);
  for (auto& [user, set] : *users) {
    if (auto r = set.find(role_id); r != set.end()) set.erase(r);
  }
  return true;
}

// ---- permissions ---------------------------------------------------------------

void PermissionManager::create_permission(Permission permission) {
  auto perms = permissions_.write();
  auto it = perms->find(std::string_view(permission.id));
  if (it != perms->end()) {
    it->second = std::move(permission);
  } else {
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
  auto users = user_roles_.read();
  auto roles = roles_.read();
  std::vector<Role> out;
  auto user = users->find(user_id);
  if (user == users->end()) return out;
  out.reserve(user->second.size());
  for (const auto& role_id : user->second) {
    if (auto r = roles->find(std::string_view(role_id)); r != roles->end()) out.push_back(r->second);
  }
  return out;
}

bool PermissionManager::assign_role_to_user(std::string user_id, std::string role_id) {
  // Both locks at once, so a role deleted meanwhile is never assigned.
  auto users = user_roles_.write();
  auto roles = roles_.read();
  if (roles->find(std::string_view(role_id)) == roles->end()) return false;
  auto user = users->find(std::string_view(user_id));
  if (user == users->end()) user = users->emplace(std::move(user_id), TextSet{}).first;
  return user->second.insert(std::move(role_id)).second;
}

std::vector<std::string> PermissionManager::get_user_permissions(std::string_view user_id) const {
  TextSet granted;
  {
    auto users = user_roles_.read();
    auto roles = roles_.read();
    auto user = users->find(user_id);
    if (user != users->end()) {
      for (const auto& role_id : user->second) {
        auto r = roles->find(std::string_view(role_id));
        if (r == roles->end()) continue;
        for (const auto& p : r->second.permissions) granted.insert(p);
      }
    }
  }
  std::vector<std::string> out;
  out.reserve(granted.size());
  for (auto it = granted.begin(); it != granted.end();) {
    auto node = granted.extract(it++);
    out.push_back(std::move(node.value()));
  }
  return out;
}

bool PermissionManager::remove_role_from_user(std::string_view user_id, std::string_view role_id) {
  auto users = user_roles_.write();
  auto user = users->find(user_id);
  if (user == users->end()) return false;
  bool removed = false;
  if (auto r = user->second.find(role_id); r != user->second.end()) {
    user->second.erase(r);
    removed = true;
  }
  if (user->second.empty()) users->erase(user);
  return removed;
}

// ---- checks ------------------------------------------------------------------------

bool PermissionManager::user_has_permission(std::string_view user_id, std::string_view permission_id) const {
  auto users = user_roles_.read();
  auto roles = roles_.read();
  auto user = users->find(user_id);
  if (user == users->end()) return false;
  for (const auto& role_id : user->second) {
    auto r = roles->find(std::string_view(role_id));
    if (r == roles->end()) continue;
    const TextSet& perms = r->second.permissions;
    if (perms.empty()) continue;
    if (perms.find(std::string_view("*")) != perms.end()) return true;
    if (perms.find(permission_id) != perms.end()) return true;
  }
  return false;
}

bool PermissionManager::has_any_permission(std::string_view user_id,
                                           const std::vector<std::string>& permission_ids) const {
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

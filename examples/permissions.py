"""Roles and permissions: a permission is a resource and an action; a role
groups permissions; users get roles.

    PYTHONPATH=build/lib /usr/bin/python3 examples/permissions.py
"""
import sys

import zorv


def main() -> int:
    manager = zorv.ZORVPermissionManager()
    manager.create_permission(zorv.ZORVPermission(None, "Read articles", "", "articles", "read"))
    manager.create_permission(zorv.ZORVPermission(None, "Write articles", "", "articles", "write"))
    manager.create_role(zorv.ZORVRole(None, "Editor", "Writes articles", ["articles:read", "articles:write"], False))
    manager.create_role(zorv.ZORVRole(None, "Reader", "Reads articles", ["articles:read"], False))

    manager.assign_role_to_user("alice", "editor")
    manager.assign_role_to_user("bob", "reader")

    for user in ("alice", "bob"):
        can_write = manager.has_permission(user, "articles:write")
        print(f"permissions: {user} may write articles: {can_write}")
    if not manager.has_all_permissions("alice", ["articles:read", "articles:write"]):
        return 1
    if manager.has_any_permission("bob", ["articles:write"]):
        return 1
    print(f"permissions: bob's permissions: {sorted(manager.get_user_permissions('bob'))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

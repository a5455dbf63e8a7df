"""Role-based access control from Python: records, the permission manager's
roles, permissions, user assignments and checks."""
import threading

import pytest

import zorv
from zorv import ZORVPermission, ZORVPermissionManager, ZORVRole


def role(id, permissions=(), is_system=False, name="Name", description="Desc"):
    return ZORVRole(id, name, description, list(permissions), is_system)


def perm(id, resource="res", action="act"):
    return ZORVPermission(id, "Name", "Desc", resource, action)


def by_id(roles):
    return {r.id: r for r in roles}


# ---- records ---------------------------------------------------------------------


def test_classes_live_in_auth_and_at_top_level():
    for name in ("ZORVPermission", "ZORVRole", "ZORVPermissionManager"):
        assert getattr(zorv.auth, name) is getattr(zorv, name)


def test_docstrings_and_signatures():
    assert ZORVPermission.__text_signature__ == "(id, name, description, resource, action)"
    assert ZORVRole.__text_signature__ == "(id, name, description, permissions, is_system)"
    assert ZORVPermissionManager.__text_signature__ == "()"
    assert ZORVPermission.__doc__.startswith("Permission definition for fine-grained access control.")
    assert ZORVRole.__doc__.startswith("Role definition for grouping permissions.")
    assert ZORVPermissionManager.__doc__.startswith(
        "Permission manager for handling permissions, roles, and user assignments.")
    assert ZORVRole.is_system.__doc__ == "Whether this is a system role that cannot be deleted"
    assert ZORVRole.permissions.__doc__ == "Set of permission IDs assigned to this role"
    assert ZORVPermissionManager.has_any_permission.__text_signature__ == "($self, user_id, permissions)"


@pytest.mark.parametrize("name, expected", [
    ("Content Editor", "content_editor"),
    ("  ", "__"),
    ("a\tb", "a\tb"),
    ("ÉDITEUR", "éditeur"),
    ("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),  # a final capital sigma takes the final form
    ("\u0130", "i\u0307"),  # one character lower-cases to two
    ("", ""),
])
def test_role_id_derived_from_name(name, expected):
    assert role(None, name=name).id == expected
    assert expected == name.lower().replace(" ", "_")


def test_permission_id_derived_from_resource_and_action():
    m = ZORVPermissionManager()
    m.create_permission(ZORVPermission(None, "n", "d", "users", "read"))
    m.create_permission(ZORVPermission(None, "n", "d", "", ""))
    m.create_permission(ZORVPermission("custom", "n", "d", "users", "read"))
    assert m.get_permission("users:read") is not None
    assert m.get_permission(":") is not None
    assert m.get_permission("custom") is not None
    assert len(m.list_permissions()) == 3


def test_role_permissions_collapse_and_copy():
    r = ZORVRole("x", "X", "d", ("a", "a", "b"), False)
    assert r.permissions == {"a", "b"}
    r.permissions.add("c")
    assert r.permissions == {"a", "b"}
    r.permissions = frozenset({"z"})
    assert r.permissions == {"z"}
    r.permissions = {"y"}
    assert r.permissions == {"y"}


@pytest.mark.parametrize("build, text", [
    (lambda: ZORVRole("x", "X", "d", "ab", False),
     "argument 'permissions': Can't extract `str` to `Vec`"),
    (lambda: ZORVRole("x", "X", "d", {"a"}, False),
     "argument 'permissions': 'set' object cannot be cast as 'Sequence'"),
    (lambda: ZORVRole("x", "X", "d", [], 1),
     "argument 'is_system': 'int' object cannot be cast as 'bool'"),
    (lambda: ZORVRole("x", 5, "d", [], False),
     "argument 'name': 'int' object cannot be cast as 'str'"),
    (lambda: ZORVRole("x", "X", "d", [1], False),
     "argument 'permissions': 'int' object cannot be cast as 'str'"),
    (lambda: ZORVPermission(None, "n", "d", "r"),
     "ZORVPermission.__new__() missing 1 required positional argument: 'action'"),
    (lambda: ZORVRole(id="x", name="X", description="d", permissions=[], is_system=False, extra=1),
     "ZORVRole.__new__() got an unexpected keyword argument 'extra'"),
])
def test_record_argument_errors(build, text):
    with pytest.raises(TypeError) as e:
        build()
    assert str(e.value) == text


def test_role_attribute_errors_leave_the_field():
    r = role("x", ["a"])
    with pytest.raises(TypeError, match=r"^argument 'permissions': 'list' object cannot be cast as 'PySet'$"):
        r.permissions = ["b"]
    assert r.permissions == {"a"}
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del r.name
    assert r.name == "Name"


def test_permission_has_no_attributes():
    p = perm("a")
    with pytest.raises(AttributeError):
        p.id
    with pytest.raises(AttributeError):
        p.id = "b"


# ---- the manager ------------------------------------------------------------------


def test_new_manager_holds_the_two_system_roles():
    m = ZORVPermissionManager()
    roles = by_id(m.list_roles())
    assert set(roles) == {"admin", "user"}
    admin, user = roles["admin"], roles["user"]
    assert (admin.name, admin.description, admin.permissions, admin.is_system) == (
        "Administrator", "Full system access", {"*"}, True)
    assert (user.name, user.description, user.permissions, user.is_system) == (
        "User", "Standard user access", {"read:profile", "update:profile", "read:own_data"}, True)
    assert m.list_permissions() == []
    assert m.get_permission("read:profile") is None


def test_managers_are_independent():
    a, b = ZORVPermissionManager(), ZORVPermissionManager()
    a.create_role(role("editor"))
    assert a.get_role("editor") is not None
    assert b.get_role("editor") is None


def test_manager_refuses_arguments():
    with pytest.raises(TypeError):
        ZORVPermissionManager(1)
    with pytest.raises(TypeError):
        ZORVPermissionManager(x=1)


@pytest.mark.parametrize("call, text", [
    (lambda m: m.has_any_permission("u", "read"), "argument 'permissions': Can't extract `str` to `Vec`"),
    (lambda m: m.has_all_permissions("u", {"read"}),
     "argument 'permissions': 'set' object cannot be cast as 'Sequence'"),
    (lambda m: m.has_permission("u", 5), "argument 'permission_id': 'int' object cannot be cast as 'str'"),
    (lambda m: m.get_permission(5), "argument 'permission_id': 'int' object cannot be cast as 'str'"),
    (lambda m: m.create_permission("p"), "argument 'permission': 'str' object cannot be cast as 'ZORVPermission'"),
    (lambda m: m.create_role({}), "argument 'role': 'dict' object cannot be cast as 'ZORVRole'"),
    (lambda m: m.assign_role_to_user("u"),
     "ZORVPermissionManager.assign_role_to_user() missing 1 required positional argument: 'role_id'"),
    (lambda m: m.get_role("a", role_id="a"),
     "ZORVPermissionManager.get_role() got multiple values for argument 'role_id'"),
    (lambda m: m.list_roles(1), "ZORVPermissionManager.list_roles() takes no arguments (1 given)"),
])
def test_manager_argument_errors(call, text):
    m = ZORVPermissionManager()
    with pytest.raises(TypeError) as e:
        call(m)
    assert str(e.value) == text
    assert len(m.list_roles()) == 2 and m.list_permissions() == []


def test_keyword_arguments_are_accepted():
    m = ZORVPermissionManager()
    assert m.assign_role_to_user(user_id="u", role_id="user") is True
    assert m.has_permission(permission_id="read:profile", user_id="u") is True


# ---- roles -------------------------------------------------------------------------


def test_role_lookup_is_exact_and_returns_copies():
    m = ZORVPermissionManager()
    admin = m.get_role("admin")
    assert admin.id == "admin" and admin.is_system is True
    assert m.get_role("Admin") is None and m.get_role("") is None and m.get_role("admin ") is None
    admin.name = "changed"
    assert m.get_role("admin").name == "Administrator"
    assert m.get_role("admin") is not m.get_role("admin")


def test_create_role_stores_a_copy_and_replaces_by_id():
    m = ZORVPermissionManager()
    r = role("editor", ["post:write", "*", "never:created"], name="Editor")
    m.create_role(r)
    r.name = "changed"
    r.permissions = set()
    stored = m.get_role("editor")
    assert (stored.id, stored.name, stored.description, stored.permissions, stored.is_system) == (
        "editor", "Editor", "Desc", {"post:write", "*", "never:created"}, False)
    assert len(m.list_roles()) == 3
    m.create_role(role("editor", ["b"], name="Second"))
    assert len(m.list_roles()) == 3
    assert m.get_role("editor").name == "Second"
    m.create_role(role("", ["x"]))
    assert m.get_role("").permissions == {"x"}


def test_system_roles_cannot_be_deleted_unless_replaced():
    m = ZORVPermissionManager()
    assert m.delete_role("admin") is False
    assert m.delete_role("user") is False
    assert set(by_id(m.list_roles())) == {"admin", "user"}
    m.create_role(role("admin", ["*"], is_system=False))
    assert m.delete_role("admin") is True
    assert m.get_role("admin") is None
    m.create_role(role("locked", is_system=True))
    assert m.delete_role("locked") is False
    assert m.get_role("locked") is not None


def test_delete_role_unknown_and_twice():
    m = ZORVPermissionManager()
    assert m.delete_role("ghost") is False
    m.create_role(role("temp"))
    assert m.delete_role("temp") is True
    assert m.delete_role("temp") is False


def test_deleting_a_role_withdraws_it_from_every_user():
    m = ZORVPermissionManager()
    m.create_role(role("editor", ["post:write"]))
    m.create_role(role("unused"))
    for u in ("alice", "bob"):
        assert m.assign_role_to_user(u, "editor")
    m.assign_role_to_user("bob", "user")
    assert m.delete_role("unused") is True
    assert {r.id for r in m.get_user_roles("bob")} == {"editor", "user"}
    assert m.delete_role("editor") is True
    assert m.get_user_roles("alice") == []
    assert m.has_permission("alice", "post:write") is False
    assert [r.id for r in m.get_user_roles("bob")] == ["user"]
    # alice keeps an emptied entry that the next removal takes away
    assert m.remove_role_from_user("alice", "anything") is False
    # re-created under the same id: held by nobody
    m.create_role(role("editor", ["post:write"]))
    assert m.get_user_roles("alice") == [] and m.has_permission("bob", "post:write") is False


# ---- permissions ---------------------------------------------------------------------


def test_permission_catalogue():
    m = ZORVPermissionManager()
    m.create_permission(perm("a:b"))
    m.create_permission(ZORVPermission("a:b", "Second", "d", "r", "x"))
    assert len(m.list_permissions()) == 1
    m.create_permission(perm("A:b"))
    m.create_permission(perm(" a:b"))
    m.create_permission(perm(""))
    m.create_permission(perm("nocolon", "users", "read"))
    assert len(m.list_permissions()) == 5
    assert m.delete_permission("never") is False
    assert m.delete_permission("a:b") is True
    assert m.delete_permission("a:b") is False
    assert m.get_permission("a:b") is None


def test_permission_objects_move_between_managers():
    a, b = ZORVPermissionManager(), ZORVPermissionManager()
    a.create_permission(perm("x:y"))
    b.create_permission(a.get_permission("x:y"))
    b.create_permission(a.list_permissions()[0])
    assert len(b.list_permissions()) == 1
    assert b.get_permission("x:y") is not None


def test_deleting_a_permission_keeps_grants():
    m = ZORVPermissionManager()
    m.create_permission(perm("post:write"))
    m.create_role(role("editor", ["post:write"]))
    m.assign_role_to_user("u", "editor")
    assert m.delete_permission("post:write") is True
    assert m.get_role("editor").permissions == {"post:write"}
    assert m.has_permission("u", "post:write") is True


# ---- assignments -------------------------------------------------------------------------


def test_assignments():
    m = ZORVPermissionManager()
    assert m.assign_role_to_user("u", "admin") is True
    assert m.assign_role_to_user("u", "admin") is False
    [admin] = m.get_user_roles("u")
    assert (admin.id, admin.name, admin.permissions, admin.is_system) == ("admin", "Administrator", {"*"}, True)
    assert m.get_user_permissions("u") == ["*"]
    assert m.assign_role_to_user("v", "Admin") is False
    assert m.assign_role_to_user("v", "ghost") is False
    assert m.assign_role_to_user("v", "") is False
    assert m.get_user_roles("v") == [] and m.get_user_permissions("v") == []
    assert m.remove_role_from_user("v", "admin") is False


def test_user_permissions_are_distinct():
    m = ZORVPermissionManager()
    m.assign_role_to_user("u", "user")
    assert sorted(m.get_user_permissions("u")) == ["read:own_data", "read:profile", "update:profile"]
    m.assign_role_to_user("u", "admin")
    assert sorted(m.get_user_permissions("u")) == ["*", "read:own_data", "read:profile", "update:profile"]
    m.create_role(role("a", ["shared", "x"]))
    m.create_role(role("b", ["shared"]))
    m.assign_role_to_user("w", "a")
    m.assign_role_to_user("w", "b")
    assert sorted(m.get_user_permissions("w")) == ["shared", "x"]


def test_remove_role_from_user():
    m = ZORVPermissionManager()
    m.assign_role_to_user("u", "user")
    m.assign_role_to_user("u", "admin")
    assert m.remove_role_from_user("u", "ghost") is False
    assert {r.id for r in m.get_user_roles("u")} == {"user", "admin"}
    assert m.remove_role_from_user("u", "admin") is True
    assert m.remove_role_from_user("u", "user") is True
    assert m.get_user_roles("u") == [] and m.get_user_permissions("u") == []
    assert m.remove_role_from_user("u", "user") is False


def test_user_roles_are_copies():
    m = ZORVPermissionManager()
    m.assign_role_to_user("u", "user")
    m.get_user_roles("u")[0].permissions = {"*"}
    assert m.has_permission("u", "anything") is False


# ---- checks ---------------------------------------------------------------------------------

USER_GRANTS = [
    ("read:profile", True), ("update:profile", True), ("read:own_data", True),
    ("read:Profile", False), ("read:", False), ("read:*", False), ("*", False), ("", False),
]


@pytest.mark.parametrize("permission_id, granted", USER_GRANTS)
def test_user_role_grants_exact_ids(permission_id, granted):
    m = ZORVPermissionManager()
    m.assign_role_to_user("u", "user")
    assert m.has_permission("u", permission_id) is granted


def test_admin_is_granted_everything():
    m = ZORVPermissionManager()
    m.assign_role_to_user("root", "admin")
    for pid in ("", "anything", "x:y", "*"):
        assert m.has_permission("root", pid) is True
    assert m.has_all_permissions("root", ["a", "b", ""]) is True


def test_no_pattern_matching():
    m = ZORVPermissionManager()
    m.create_role(role("pattern", ["users:*"]))
    m.assign_role_to_user("u", "pattern")
    assert m.has_permission("u", "users:*") is True
    assert m.has_permission("u", "users:read") is False


def test_any_and_all():
    m = ZORVPermissionManager()
    assert m.has_permission("nobody", "read:profile") is False
    assert m.has_any_permission("nobody", []) is False
    assert m.has_all_permissions("nobody", []) is True
    m.assign_role_to_user("u", "user")
    assert m.has_any_permission("u", ("x", "read:profile")) is True
    assert m.has_all_permissions("u", ["read:profile", "x"]) is False
    assert m.has_all_permissions("u", ["read:profile", "read:own_data", "read:profile"]) is True
    assert m.has_any_permission("u", ["x", "y"]) is False


def test_grants_do_not_need_permission_records_nor_existing_roles():
    m = ZORVPermissionManager()
    m.create_role(role("ghost"))
    m.assign_role_to_user("u", "ghost")
    m.delete_role("ghost")
    assert m.has_permission("u", "") is False
    m.create_role(role("writer", ["never:created"]))
    m.assign_role_to_user("w", "writer")
    assert m.has_permission("w", "never:created") is True


# ---- calling convention -------------------------------------------------------------------------


def test_threads_see_one_consistent_manager():
    m = ZORVPermissionManager()
    m.create_role(role("editor", ["post:write"]))
    errors = []

    def work(i):
        try:
            for j in range(200):
                user = f"u{i}-{j % 7}"
                m.assign_role_to_user(user, "editor")
                assert m.has_permission(user, "post:write")
                m.remove_role_from_user(user, "editor")
        except Exception as e:  # noqa: BLE001 - surfaced below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


NESTED_TEXT = ("Cannot start a runtime from within a runtime. This happens because a function "
               "attempted to block the current thread while the thread is being used to drive "
               "asynchronous tasks.")


def test_call_inside_the_librarys_own_work_raises_the_panic_exception(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    cfg = zorv.ZORVLogConfig.default()
    cfg.console_enabled = False
    rt = zorv.ZORVAppBuilder().py_with_logging(cfg).py_build()
    m = ZORVPermissionManager()
    outcome = []

    def callback():
        try:
            m.assign_role_to_user("u", "admin")
        except Exception:  # noqa: BLE001 - must not catch the panic
            outcome.append("caught by except Exception")
        except BaseException as e:  # noqa: B902
            outcome.append((type(e).__name__, str(e)))

    rt.py_run(callback)
    assert outcome == [("PanicException", NESTED_TEXT)]
    assert m.get_user_roles("u") == []

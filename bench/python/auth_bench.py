"""Authorization and OAuth from Python against what a user would write instead.

  has_permission: ZORVPermissionManager.has_permission over 10,000 users
                  vs the same check on a pure-Python dict of sets
  auth_url:       ZORVOAuthManager.get_auth_url vs building the same address
                  with urllib.parse.urlencode (quote_via=quote, so "%20")
  jwt_issue / jwt_validate: ZORVJWTManager vs PyJWT (HS256, the same claims)
  session_create: ZORVSessionManager.create_session for 1,000 and 100,000
                  distinct users vs the same rule (five per user, the smallest
                  live id evicted) on a pure-Python dict of lists

Both sides of a pair do the same work in the same run (conventions in
bench/python/pairs.py).

Run: PYTHONPATH=<build>/lib /usr/bin/python3 bench/python/auth_bench.py
"""
import os
import time
import uuid
from urllib.parse import quote, urlencode

import zorv
from pairs import pair

USERS = 10_000


def best_pair(name, ours, theirs, n):
    """The RESULT line of one pair: each side runs its n operations per
    round, the sides taking turns (pairs.pair), scaled to one operation."""
    def repeat(fn):
        def run(rounds):
            for _ in range(rounds):
                fn()
        return run
    parts = pair(name, repeat(ours), repeat(theirs), 1).split()
    return " ".join(parts[:3] + [f"{float(v) / n:.6e}" for v in parts[3:]])


def make_rbac():
    roles = {
        "admin": {"*"},
        "user": {"read:profile", "update:profile", "read:own_data"},
        "editor": {"post:read", "post:write", "post:delete", "comment:moderate"},
    }
    manager = zorv.ZORVPermissionManager()
    manager.create_role(zorv.ZORVRole("editor", "Editor", "", sorted(roles["editor"]), False))
    user_roles = {}
    for i in range(USERS):
        held = ["user"] if i % 3 else ["user", "editor"]
        if i % 97 == 0:
            held = ["admin"]
        user_roles[f"user-{i}"] = set(held)
        for r in held:
            manager.assign_role_to_user(f"user-{i}", r)
    return manager, roles, user_roles


def python_has_permission(roles, user_roles, user, permission):
    for role_id in user_roles.get(user, ()):
        perms = roles.get(role_id)
        if perms and ("*" in perms or permission in perms):
            return True
    return False


def bench_has_permission():
    manager, roles, user_roles = make_rbac()
    queries = [(f"user-{i}", ("post:write", "read:profile", "billing:read")[i % 3]) for i in range(USERS)]
    # Both sides must agree before either is timed.
    for u, p in queries:
        assert manager.has_permission(u, p) == python_has_permission(roles, user_roles, u, p), (u, p)
    check = manager.has_permission

    def ours():
        for u, p in queries:
            check(u, p)

    def theirs():
        for u, p in queries:
            python_has_permission(roles, user_roles, u, p)

    return best_pair("auth_has_permission_10k_users_vs_python", ours, theirs, len(queries))


def bench_auth_url():
    auth_url = "https://accounts.example.com/o/oauth2/v2/auth"
    client_id = "1234567890-abc.apps.example.com"
    redirect = "https://app.example.com/auth/callback"
    scopes = ["openid", "email", "profile"]
    manager = zorv.ZORVOAuthManager()
    manager.register_provider(zorv.ZORVOAuthProvider(
        "google", "Google", client_id, "secret", auth_url, "https://oauth2.example.com/token",
        "https://www.example.com/userinfo", scopes, True, redirect))
    states = [f"state-{i}/x" for i in range(2000)]

    def python_url(state):
        query = urlencode({"client_id": client_id, "redirect_uri": redirect, "response_type": "code",
                           "scope": " ".join(scopes), "state": state}, quote_via=quote, safe="")
        return auth_url + ("&" if "?" in auth_url else "?") + query

    for s in states[:10]:
        assert manager.get_auth_url("google", s) == python_url(s)
    get = manager.get_auth_url

    def ours():
        for s in states:
            get("google", s)

    def theirs():
        for s in states:
            python_url(s)

    return best_pair("auth_url_build_vs_urlencode", ours, theirs, len(states))


def bench_jwt():
    import jwt as pyjwt

    secret = "benchmark-secret-0123456789abcdef"
    manager = zorv.ZORVJWTManager(secret, 3600)
    roles, permissions = ["admin", "user"], ["read:profile", "post:write"]
    n = 2000

    def pyjwt_issue(user):
        now = int(time.time())
        return pyjwt.encode({"sub": user, "exp": now + 3600, "iat": now, "roles": roles,
                             "permissions": permissions}, secret, algorithm="HS256")

    users = [f"user-{i}" for i in range(n)]
    ours_tokens = [manager.py_generate_token(u, roles, permissions) for u in users]
    their_tokens = [pyjwt_issue(u) for u in users]
    assert pyjwt.decode(ours_tokens[0], secret, algorithms=["HS256"])["sub"] == "user-0"
    manager.py_validate_token(their_tokens[0])
    issue = manager.py_generate_token
    check = manager.py_validate_token
    results = {}
    results["jwt_issue"] = best_pair("jwt_issue_vs_pyjwt", lambda: [issue(u, roles, permissions) for u in users],
                                     lambda: [pyjwt_issue(u) for u in users], n)
    results["jwt_validate"] = best_pair("jwt_validate_vs_pyjwt", lambda: [check(t) for t in ours_tokens],
                                        lambda: [pyjwt.decode(t, secret, algorithms=["HS256"]) for t in their_tokens],
                                        n)
    return results


class PythonSessions:
    """The session manager's rule written as a user would: sessions by id,
    each user's ids in a list, five live sessions per user at most."""

    def __init__(self, timeout):
        self.timeout = timeout
        self.by_id = {}
        self.by_user = {}

    def create_session(self, user, ip, agent):
        now = int(time.time())
        ids = self.by_user.setdefault(user, [])
        live = [i for i in ids if now <= self.by_id[i]["expires_at"]]
        if len(live) >= 5:
            victim = min(live)
            del self.by_id[victim]
            ids.remove(victim)
        sid = str(uuid.uuid4())
        self.by_id[sid] = {"id": sid, "user_id": user, "created_at": now, "last_accessed": now,
                           "expires_at": now + self.timeout, "data": {}, "ip_address": ip, "user_agent": agent}
        ids.append(sid)
        return sid


def bench_session_create(users):
    names = [f"user-{i}" for i in range(users)]
    # Same outcome on both sides: the sixth session of a user evicts the smallest id.
    for manager in (zorv.ZORVSessionManager(3600), PythonSessions(3600)):
        first = [manager.create_session("u", None, None) for _ in range(6)]
        get = manager.get_session if isinstance(manager, zorv.ZORVSessionManager) else manager.by_id.get
        assert [sid for sid in first if not get(sid)] == [min(first[:5])]

    def ours():
        create = zorv.ZORVSessionManager(3600).create_session
        for u in names:
            create(u, "127.0.0.1", "bench")

    def theirs():
        create = PythonSessions(3600).create_session
        for u in names:
            create(u, "127.0.0.1", "bench")

    label = f"{users // 1000}k"
    return best_pair(f"session_create_{label}_users_vs_python_dict", ours, theirs, users)


def main():
    for line in bench_jwt().values():
        print(line)
    print(bench_has_permission())
    print(bench_auth_url())
    for users in (1_000, 100_000):
        print(bench_session_create(users))


if __name__ == "__main__":
    main()

"""A password planted in every connection setting, in every way a URL can
hold it, never shows in an exception text, a repr or str, or a log line."""
import json
import os
import socket
import subprocess
import sys

SECRET = "S3CRET"

# The user information of a URL, written as it may appear.
USER_INFOS = [":S3CRET@", "u:S3CRET@", "u:ab/S3CRET@", "u:ab?S3CRET@", "u:ab#S3CRET@", "u:a@S3CRET@",
              ":S3CRET%2F@"]

# What a child records: every exception text, repr and str it meets.
CHILD_HELPERS = r"""
seen = []   # (what, text)

def attempt(what, call):
    try:
        result = call()
        seen.append((what + " result", repr(result)))
    except Exception as e:
        seen.append((what, f"{type(e).__name__}: {e}"))

def shown(what, obj):
    seen.append((what + " repr", repr(obj)))
    seen.append((what + " str", str(obj)))
"""

# Runs in a child process, so that its standard error (where log lines go
# when no application logger exists) can be read, and a hang is bounded.
CHILD = r"""
import json, sys, zorv
infos, secret = json.loads(sys.argv[1]), sys.argv[2]
""" + CHILD_HELPERS + r"""
for info in infos:
    cache = zorv.ZORVCacheConfig()
    cache.backend_type = zorv.ZORVCacheBackendType.Redis
    cache.redis_url = "redis://" + info + "127.0.0.1:1/0"
    shown("cache config", cache)
    module = zorv.ZORVCacheModule(cache)
    shown("cache module", module)
    seen.append(("cache status", module.get_cache_manager_status()))

    queue = zorv.ZORVQueueConfig.py_new_with_redis_backend("redis://" + info + "127.0.0.1:1")
    shown("queue config", queue)

    ws = zorv.ZORVWSClientPy("ws://" + info + "127.0.0.1:1/feed?token=" + secret)
    shown("WebSocket client", ws)
    attempt("WebSocket connect", ws.connect)
    attempt("WebSocket send", lambda: ws.send(b"x"))

    grpc = zorv.ZORVGrpcClientPy("http://" + info + "127.0.0.1:1")
    shown("gRPC client", grpc)
    attempt("gRPC connect", grpc.connect)
    attempt("gRPC call", lambda: grpc.call("svc", "m", b"x"))

for kind in (zorv.DatabaseType.Postgres, zorv.DatabaseType.MySQL):
    config = zorv.ZORVDatabaseConfig(kind, "127.0.0.1", 1, "db", "zorv", secret, 10, 1, 30, 600, 3600,
                                     zorv.SslMode.Disable, 100)
    shown(f"{kind} config", config)
    pool = zorv.ZORVDatabasePool(config)
    shown(f"{kind} pool", pool)
    attempt(f"{kind} query", zorv.ZORVPyORMRepository(pool, "t").count)

print(json.dumps(seen))
"""


def test_planted_password_never_shows():
    r = subprocess.run([sys.executable, "-c", CHILD, json.dumps(USER_INFOS), SECRET], capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    seen = json.loads(r.stdout)
    leaks = [(what, text) for what, text in seen if SECRET in text]
    assert leaks == []
    # The failures happened, and said why.
    texts = dict(seen)
    assert texts["cache status"] == "Cache manager initialized with backend: Memory (fallback from Redis)"
    assert texts["WebSocket connect"].startswith("RuntimeError: WebSocket error: Connection error: ")
    assert texts["gRPC connect"].startswith("RuntimeError: gRPC error: Connection failed")
    for kind in ("Postgres", "MySQL"):
        query = next(text for what, text in seen if what.endswith(kind + " query"))
        assert query.startswith(f"RuntimeError: Configuration error: Failed to connect to "), query
    # The log lines: the cache module's fallback warning, once per URL.
    assert r.stderr.count("WARN ZORV.Cache: ") == len(USER_INFOS)
    assert SECRET not in r.stderr


# ---- the shared table of URL forms ------------------------------------------------------

FORMS_FILE = os.path.join(os.path.dirname(__file__), "..", "support", "secret-url-forms.json")

# One form through every reporter reachable from Python. Runs in a child of
# its own, so its standard error (the cache's fallback warning) can be read,
# and the forms' connection attempts run side by side.
FORM_CHILD = r"""
import json, sys, time, zorv
form, secret, host = sys.argv[1], sys.argv[2], sys.argv[3]
""" + CHILD_HELPERS + r"""
def url(scheme, path):
    return form.replace("{scheme}", scheme).replace("{host}", host).replace("{path}", path)

checker = zorv.ZORVHealthChecker(3600)
for scheme in ("http", "https", "grpc"):
    checker.start_health_check("probe-" + scheme, url(scheme, "/health"))

for kind in ("Redis", "Hybrid"):
    cache = zorv.ZORVCacheConfig()
    cache.backend_type = getattr(zorv.ZORVCacheBackendType, kind)
    cache.redis_url = url("redis", "/0")
    shown(kind + " cache config", cache)
    module = zorv.ZORVCacheModule(cache)
    shown(kind + " cache module", module)
    seen.append((kind + " cache status", module.get_cache_manager_status()))

for scheme in ("redis", "amqp"):
    queue = zorv.ZORVQueueConfig.py_new_with_redis_backend(url(scheme, "/0"))
    shown(scheme + " queue config", queue)

for scheme in ("ws", "wss"):
    ws = zorv.ZORVWSClientPy(url(scheme, "/feed"))
    shown(scheme + " client", ws)
    attempt(scheme + " connect", ws.connect)
    attempt(scheme + " send", lambda: ws.send(b"x"))

for scheme in ("http", "https"):
    grpc = zorv.ZORVGrpcClientPy(url(scheme, ""))
    shown(scheme + " gRPC client", grpc)
    attempt(scheme + " gRPC connect", grpc.connect)
    attempt(scheme + " gRPC call", lambda: grpc.call("svc", "m", b"x"))

    oauth = zorv.ZORVOAuthManager()
    provider = zorv.ZORVOAuthProvider("p", "P", "c", "client-secret", url(scheme, "/auth"), url(scheme, "/token"),
                                      url(scheme, "/userinfo"), ["openid"], True, None)
    shown(scheme + " OAuth provider", provider)
    oauth.register_provider(provider)
    attempt(scheme + " OAuth code exchange", lambda: oauth.exchange_code_for_token("p", "code", "http://127.0.0.1/cb"))
    attempt(scheme + " OAuth refresh", lambda: oauth.refresh_token("p", "refresh"))
    attempt(scheme + " OAuth user info", lambda: oauth.get_user_info("p", "access"))
    attempt(scheme + " OAuth revoke", lambda: oauth.revoke_token("p", "access"))

for kind, scheme in ((zorv.DatabaseType.Postgres, "postgresql"), (zorv.DatabaseType.MySQL, "mysql")):
    config = zorv.ZORVDatabaseConfig(kind, url(scheme, "/zorv"), int(host.split(":")[1]), "zorv", "zorv", secret,
                                     10, 1, 30, 600, 3600, zorv.SslMode.Disable, 100)
    shown(f"{scheme} config", config)
    pool = zorv.ZORVDatabasePool(config)
    shown(f"{scheme} pool", pool)
    attempt(f"{scheme} query", zorv.ZORVPyORMRepository(pool, "t").count)

# The probes ran meanwhile; a text that does not parse as a URL gives none.
deadline = time.monotonic() + 10
for scheme in ("http", "https", "grpc"):
    while not checker.get_health_status("probe-" + scheme) and time.monotonic() < deadline:
        time.sleep(0.05)
    for r in checker.get_health_status("probe-" + scheme):
        seen.append((scheme + " probe result", repr(r)))
        seen.append((scheme + " probe error", str(r.get_error_message())))
    shown(scheme + " probe summary", checker.get_service_health_summary("probe-" + scheme))

print(json.dumps(seen))
"""


def test_no_reporter_shows_the_secret_of_any_url_form():
    with open(FORMS_FILE) as f:
        table = json.load(f)
    secret = table["secret"]
    with socket.socket() as s:  # a port where nothing listens
        s.bind(("127.0.0.1", 0))
        host = f"127.0.0.1:{s.getsockname()[1]}"
    children = [(form, subprocess.Popen([sys.executable, "-c", FORM_CHILD, form["form"], secret, host],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                for form in table["forms"]]
    leaks = []
    for form, child in children:
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, (form["name"], err)
        seen = json.loads(out)
        leaks += [(form["name"], what, text) for what, text in seen if secret in text]
        if secret in err:
            leaks.append((form["name"], "standard error", err))
        # Both cache backends fell back, each with one warning.
        texts = dict(seen)
        for kind in ("Redis", "Hybrid"):
            assert texts[kind + " cache status"] == \
                f"Cache manager initialized with backend: Memory (fallback from {kind})", form["name"]
        assert err.count("WARN ZORV.Cache: Cache backend ") == 2, (form["name"], err)
    assert leaks == []

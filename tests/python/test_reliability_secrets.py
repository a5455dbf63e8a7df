"""A password planted in every connection setting, in every way a URL can
hold it, never shows in an exception text, a repr or str, or a log line."""
import json
import subprocess
import sys

SECRET = "S3CRET"

# The user information of a URL, written as it may appear.
USER_INFOS = [":S3CRET@", "u:S3CRET@", "u:ab/S3CRET@", "u:ab?S3CRET@", "u:ab#S3CRET@", "u:a@S3CRET@",
              ":S3CRET%2F@"]

# Runs in a child process, so that its standard error (where log lines go
# when no application logger exists) can be read, and a hang is bounded.
CHILD = r"""
import json, sys, zorv
infos, secret = json.loads(sys.argv[1]), sys.argv[2]
seen = []   # (what, text) of every exception, repr, str and status

def attempt(what, call):
    try:
        result = call()
        seen.append((what + " result", repr(result)))
    except Exception as e:
        seen.append((what, f"{type(e).__name__}: {e}"))

def shown(what, obj):
    seen.append((what + " repr", repr(obj)))
    seen.append((what + " str", str(obj)))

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

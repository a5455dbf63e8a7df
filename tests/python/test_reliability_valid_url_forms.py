"""Valid URLs and addresses (tests/support/valid-url-forms.json), beside the
ways a password may hide in one: each client Python reaches takes each form,
and connects to the test servers or a gRPC peer, or fails for a reason that
is not the form, with the text the table gives. Python opens no AMQP
connection, so the amqp rows are the C++ test's alone."""
import json
import os
import socket
import subprocess
import sys

import pytest

from test_grpc_client import start_peer, stop_peer  # the grpcio peer of the gRPC client tests

FORMS_FILE = os.path.join(os.path.dirname(__file__), "..", "support", "valid-url-forms.json")

# One form through its client, in a child of its own: the cache's fallback
# warning goes to its standard error, and the rows run side by side.
# Prints what the client said: "connected", or the failure's text.
CHILD = r"""
import sys, zorv
client, form, port = sys.argv[1], sys.argv[2], int(sys.argv[3])

def said():
    if client == "redis":
        cache = zorv.ZORVCacheConfig()
        cache.backend_type = zorv.ZORVCacheBackendType.Redis
        cache.redis_url = form
        status = zorv.ZORVCacheModule(cache).get_cache_manager_status()
        if status == "Cache manager initialized with backend: Redis":
            return "connected"
        return status
    if client == "grpc":
        grpc = zorv.ZORVGrpcClientPy(form)
        grpc.connect()
        echoed = grpc.call("svc", "Echo", b"x")
        return "connected" if echoed == b"x" else f"the echo was {echoed!r}"
    if client == "http":
        oauth = zorv.ZORVOAuthManager()
        oauth.register_provider(zorv.ZORVOAuthProvider("p", "P", "c", "client-secret", form, form, form, ["openid"],
                                                       True, None))
        oauth.exchange_code_for_token("p", "code", "http://127.0.0.1/cb")
        return "connected"
    kind = {"postgresql": zorv.DatabaseType.Postgres, "mysql": zorv.DatabaseType.MySQL}[client]
    config = zorv.ZORVDatabaseConfig(kind, form, port, "zorv", "zorv", "pw", 10, 1, 30, 600, 3600,
                                     zorv.SslMode.Disable, 100)
    zorv.ZORVPyORMRepository(zorv.ZORVDatabasePool(config), "t").count()
    return "connected"

try:
    print(said())
except Exception as e:
    print(f"{type(e).__name__}: {e}")
"""


def authority_of(url):
    """"redis://:pw@127.0.0.1:16379/0" -> ":pw@127.0.0.1:16379"."""
    rest = url.split("://", 1)[1]
    return rest.split("/", 1)[0]


@pytest.fixture(scope="module")
def grpc_peer():
    proc, port = start_peer()
    try:
        yield f"127.0.0.1:{port}"
    finally:
        stop_peer(proc)


def test_each_client_takes_each_valid_form(grpc_peer, server_env):
    redis_url = server_env("ZORV_TEST_REDIS_URL")
    with open(FORMS_FILE) as f:
        forms = [row for row in json.load(f)["forms"] if row["client"] != "amqp"]
    with socket.socket() as s:  # a port where nothing listens
        s.bind(("127.0.0.1", 0))
        closed_port = s.getsockname()[1]
    redis = authority_of(redis_url)
    values = {"{redis}": redis, "{redis_host}": redis.rsplit(":", 1)[0], "{redis_port}": redis.rsplit(":", 1)[1],
              "{grpc}": grpc_peer, "{grpc_port}": grpc_peer.rsplit(":", 1)[1],
              "{closed}": f"127.0.0.1:{closed_port}", "{closed_port}": str(closed_port)}

    def expand(text):
        for key, value in values.items():
            text = text.replace(key, value)
        return text

    children = [(row, expand(row["form"]),
                 subprocess.Popen([sys.executable, "-c", CHILD, row["client"], expand(row["form"]), str(closed_port)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                for row in forms]
    wrong = []
    for row, form, child in children:
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, (row["name"], err)
        said = out.strip()
        if row["gives"] == "connected":
            if said != "connected":
                wrong.append((row["name"], form, said))
        elif said == "connected":
            wrong.append((row["name"], form, "connected"))
        elif row["client"] == "redis":
            # The cache falls back and its warning says why.
            if expand(row["says"]) not in err or "(fallback from Redis)" not in said:
                wrong.append((row["name"], form, said, err))
        elif expand(row["says"]) not in said:
            wrong.append((row["name"], form, said))
    assert wrong == []

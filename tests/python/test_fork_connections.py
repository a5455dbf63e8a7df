"""Connection owners across os.fork(): a child never reads or writes the
parent's connections; it gets its own, and the parent's keep working."""
import os
import random
import subprocess

import pytest

from conftest import require_env
from forking import assert_child_ended, run_forked
from test_ws_client import ws_server  # noqa: F401 (a fixture)

# Parent and child each read their own row for this long, per run.
READ_SECS = 5

# The pool has one connection, so before the fork both sides would share it.
POOL_SETUP = """
import os, time
import zorv
e = os.environ
kind = getattr(zorv.DatabaseType, e["FORK_DB_KIND"])
if e["FORK_DB_KIND"] == "SQLite":
    cfg = zorv.ZORVDatabaseConfig(kind, "", 0, e["FORK_DB_FILE"], "", "", 1, 1, 30, 600, 3600,
                                  zorv.SslMode.Disable, 100)
else:
    p = e["FORK_DB_PREFIX"]
    cfg = zorv.ZORVDatabaseConfig(kind, e[p + "HOST"], int(e[p + "PORT"]), e[p + "DB"], e[p + "USER"],
                                  e[p + "PASSWORD"], 1, 1, 30, 600, 3600, zorv.SslMode.Disable, 100)
pool = zorv.ZORVDatabasePool(cfg)
repo = zorv.ZORVPyORMRepository(pool, e["FORK_DB_TABLE"])
sessions = zorv.ZORVPyORMRepository(pool, e["FORK_DB_TABLE"] + "_conn") if e.get("FORK_DB_SESSIONS") else None

def session():
    return sessions.find_all()[0]["id"] if sessions else None

def read_own(own_id, expected):
    reads = wrong = failed = 0
    errors = []
    end = time.monotonic() + READ_SECS
    while time.monotonic() < end:
        try:
            row = repo.find_by_id(own_id)
        except Exception as exc:
            failed += 1
            errors = errors[:2] + [str(exc)]
            continue
        reads += 1
        if row != expected:
            wrong += 1
    return {"reads": reads, "wrong": wrong, "failed": failed, "errors": errors}

repo.find_by_id("1")
before = session()
""".replace("READ_SECS", str(READ_SECS))

POOL_CHILD = """
report("session", session())
report("reads", read_own("2", {"id": 2, "who": "child"}))
"""
POOL_MEANWHILE = """
report("reads", read_own("1", {"id": 1, "who": "parent"}))
"""
POOL_PARENT = """
report("before", before)
report("after", session())
report("last", repo.find_by_id("1"))
"""


def mariadb(s, statement):
    subprocess.run(["mariadb", "-h", s["HOST"], "-P", s["PORT"], "-u", s["USER"], s["DB"], "-e", statement],
                   env=dict(os.environ, MYSQL_PWD=s["PASSWORD"]), check=True, timeout=60)


@pytest.fixture(params=["Postgres", "MySQL", "SQLite"])
def two_rows(request, tmp_path):
    """A table with the parent's row 1 and the child's row 2 on each engine,
    and (on the servers) a view whose one row is the session's id."""
    kind = request.param
    table = f"zorv_fork_{random.randrange(10**9)}"
    env = {"FORK_DB_KIND": kind, "FORK_DB_TABLE": table}
    rows = "(1, 'parent'), (2, 'child')"
    if kind == "Postgres":
        prefix = "ZORV_TEST_PG_"
        s = {k: require_env(prefix + k) for k in ("HOST", "PORT", "DB", "USER", "PASSWORD")}
        psycopg2 = pytest.importorskip("psycopg2")
        con = psycopg2.connect(host=s["HOST"], port=s["PORT"], dbname=s["DB"], user=s["USER"],
                               password=s["PASSWORD"])
        con.autocommit = True
        cur = con.cursor()
        cur.execute(f"CREATE TABLE {table} (id integer PRIMARY KEY, who text)")
        cur.execute(f"INSERT INTO {table} VALUES {rows}")
        cur.execute(f"CREATE VIEW {table}_conn AS SELECT pg_backend_pid() AS id")
        env.update(FORK_DB_PREFIX=prefix, FORK_DB_SESSIONS="1")
        yield env
        cur.execute(f"DROP VIEW IF EXISTS {table}_conn")
        cur.execute(f"DROP TABLE IF EXISTS {table}")
        con.close()
    elif kind == "MySQL":
        prefix = "ZORV_TEST_MYSQL_"
        s = {k: require_env(prefix + k) for k in ("HOST", "PORT", "DB", "USER", "PASSWORD")}
        mariadb(s, f"CREATE TABLE {table} (id INT PRIMARY KEY, who VARCHAR(10)); INSERT INTO {table} VALUES {rows};"
                   f" CREATE VIEW {table}_conn AS SELECT CONNECTION_ID() AS id")
        env.update(FORK_DB_PREFIX=prefix, FORK_DB_SESSIONS="1")
        yield env
        mariadb(s, f"DROP VIEW IF EXISTS {table}_conn; DROP TABLE IF EXISTS {table}")
    else:
        import sqlite3
        path = str(tmp_path / "fork.db")
        con = sqlite3.connect(path)
        con.execute(f"CREATE TABLE {table} (id INTEGER PRIMARY KEY, who TEXT)")
        con.execute(f"INSERT INTO {table} VALUES {rows}")
        con.commit()
        con.close()
        env.update(FORK_DB_FILE=path)
        yield env


@pytest.mark.parametrize("run", [1, 2, 3])
def test_parent_and_child_read_their_own_rows_through_a_one_connection_pool(two_rows, run):
    r = run_forked(POOL_SETUP, POOL_CHILD, POOL_PARENT, meanwhile=POOL_MEANWHILE, env=two_rows)
    assert_child_ended(r)
    child, parent = r["child"], r["parent"]
    for side in (child, parent):
        assert side["reads"]["wrong"] == 0, r
        assert side["reads"]["reads"] > 0, r
    assert parent["reads"]["failed"] == 0, r
    assert child["reads"]["failed"] == 0, r
    assert parent["last"] == {"id": 1, "who": "parent"}
    if two_rows.get("FORK_DB_SESSIONS"):
        # The child had a session of its own; the parent's outlived the child.
        assert child["session"] != parent["before"], r
        assert parent["after"] == parent["before"], r


@pytest.mark.parametrize("child_uses_it", [True, False], ids=["child-uses-it", "child-leaves-it"])
def test_a_pool_in_a_child_ends_at_once_and_the_parents_keeps_its_session(two_rows, child_uses_it):
    child = 'report("row", repo.find_by_id("2"))' if child_uses_it else "pass"
    parent = 'report("row", repo.find_by_id("1")); report("after", session())'
    r = run_forked(POOL_SETUP + 'report("before", before)', child, 'report("before", before)\n' + parent,
                   env=two_rows)
    assert_child_ended(r)
    if child_uses_it:
        assert r["child"]["row"] == {"id": 2, "who": "child"}
    assert r["parent"]["row"] == {"id": 1, "who": "parent"}
    assert r["parent"]["after"] == r["parent"]["before"]


@pytest.mark.parametrize("child_uses_it", [True, False], ids=["child-uses-it", "child-leaves-it"])
def test_a_redis_backed_cache_module_in_a_child(child_uses_it):
    url = require_env("ZORV_TEST_REDIS_URL")
    setup = """
import os, zorv
c = zorv.ZORVCacheConfig()
c.backend_type = zorv.ZORVCacheBackendType.Hybrid
c.redis_url = os.environ["FORK_REDIS_URL"]
module = zorv.ZORVCacheModule(c)
"""
    child = 'report("status", module.get_cache_manager_status())' if child_uses_it else "pass"
    r = run_forked(setup, child, 'report("status", module.get_cache_manager_status())',
                   env={"FORK_REDIS_URL": url})
    assert_child_ended(r)
    assert r["parent"]["status"] == "Cache manager initialized with backend: Hybrid"


WS_SETUP = """
import os, zorv
client = zorv.ZORVWSClientPy("ws://127.0.0.1:" + os.environ["FORK_WS_PORT"] + "/fork")
client.connect()
"""
WS_CHILD_USES_IT = """
try:
    client.send(b"from the parent's connection")
except RuntimeError as exc:
    report("refused", str(exc))
report("connected", client.is_connected())
client.connect()
client.send_text("child")
"""


@pytest.mark.parametrize("child_uses_it", [True, False], ids=["child-uses-it", "child-leaves-it"])
def test_a_websocket_client_in_a_child_connects_anew_and_the_parents_stays_open(ws_server, child_uses_it):
    port, next_event = ws_server
    r = run_forked(WS_SETUP, WS_CHILD_USES_IT if child_uses_it else "pass",
                   'client.send_text("parent"); report("connected", client.is_connected()); client.close()',
                   env={"FORK_WS_PORT": str(port)})
    assert_child_ended(r)
    assert next_event()["event"] == "open"
    if child_uses_it:
        assert r["child"] == {
            "refused": "WebSocket error: Connection error: Not connected to WebSocket server: the connection "
                       "belongs to the parent process; connect again after fork()",
            "connected": False}
        # The child's own connection, closed when the child's client went.
        assert [next_event()["event"] for _ in range(3)] == ["open", "message", "close"]
    # Nothing of the child reached the parent's connection, which stays open.
    assert next_event() == {"event": "message", "type": "text", "data": "parent"}
    assert r["parent"]["connected"] is True
    assert next_event() == {"event": "close", "code": 1000}

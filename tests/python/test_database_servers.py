"""ZORVPyORMRepository on the real PostgreSQL and MariaDB servers, and the SSL
modes against a private PostgreSQL cluster with ssl=on."""
import os
import random
import shutil
import socket
import subprocess
import tempfile

import pytest

import zorv
from conftest import require_env

PG_BIN = "/usr/lib/postgresql/15/bin"


def server(prefix):
    return {k: require_env(prefix + k) for k in ("HOST", "PORT", "DB", "USER", "PASSWORD")}


def config(kind, s, ssl=zorv.SslMode.Disable, **changes):
    s = dict(s, **changes)
    return zorv.ZORVDatabaseConfig(kind, s["HOST"], int(s["PORT"]), s["DB"], s["USER"], s["PASSWORD"],
                                   10, 1, 30, 600, 3600, ssl, 100)


@pytest.fixture
def pg():
    s = server("ZORV_TEST_PG_")
    psycopg2 = pytest.importorskip("psycopg2")
    con = psycopg2.connect(host=s["HOST"], port=s["PORT"], dbname=s["DB"], user=s["USER"], password=s["PASSWORD"])
    con.autocommit = True
    table = f"zorv_repo_{random.randrange(10**9)}"
    cur = con.cursor()
    cur.execute(f'CREATE TABLE {table} (id integer PRIMARY KEY, zeta integer, "Alpha" text, note text,'
                ' data bytea, doc jsonb, amount numeric, seen timestamp)')
    cur.execute(f"INSERT INTO {table} VALUES (1, 10, 'a', NULL, '\\x4142', '{{\"k\": null, \"b\": [true, null]}}',"
                " 2.50, '2024-01-02 03:04:05'), (2, 20, 'b', 'n', NULL, NULL, NULL, NULL)")
    yield s, table, cur
    cur.execute(f"DROP TABLE IF EXISTS {table}")
    con.close()


def test_postgres_repository(pg):
    s, table, cur = pg
    pool = zorv.ZORVDatabasePool(config(zorv.DatabaseType.Postgres, s))
    repo = zorv.ZORVPyORMRepository(pool, table)
    rows = repo.find_all()
    rows.sort(key=lambda r: r["id"])
    assert list(rows[0]) == ["Alpha", "amount", "data", "doc", "id", "seen", "zeta"]
    assert rows[0] == {"Alpha": "a", "amount": "2.50", "data": [{"0": 65}, {"1": 66}],
                       "doc": {"b": [{"0": True}, {}]}, "id": 1, "seen": "2024-01-02 03:04:05", "zeta": 10}
    assert rows[1] == {"Alpha": "b", "id": 2, "note": "n", "zeta": 20}
    assert repo.find_by_id("2")["zeta"] == 20
    assert repo.find_by_id("3") is None
    assert repo.count() == 2
    assert repo.exists("1") is True and repo.exists("3") is False
    assert repo.delete("1") is None and repo.delete("3") is None
    assert repo.count() == 1
    with pytest.raises(RuntimeError, match='^PostgreSQL query_with_params error: invalid input syntax'):
        repo.find_by_id("x")
    assert zorv.ZORVPyORMRepository(pool, "public." + table).count() == 1


def test_postgres_backend_is_reused(pg):
    s, table, cur = pg
    pool = zorv.ZORVDatabasePool(config(zorv.DatabaseType.Postgres, s))
    repo = zorv.ZORVPyORMRepository(pool, table)

    # The server sessions that ran this test's queries (the table name is
    # unique), so other clients of the shared server don't count.
    def sessions():
        cur.execute("SELECT pid FROM pg_stat_activity WHERE application_name = 'zorv' AND query LIKE %s",
                    (f"%{table}%",))
        return sorted(r[0] for r in cur.fetchall())

    repo.count()
    before = sessions()
    assert len(before) == 1
    for i in range(1000):
        repo.exists(str(i % 3))
    assert sessions() == before
    assert pool.status() == "Pool status - Active: 0, Idle: 1, Total: 1, Queries: 1001, Errors: 0"


def test_refused_names_send_nothing(pg):
    s, table, cur = pg
    pool = zorv.ZORVDatabasePool(config(zorv.DatabaseType.Postgres, s))
    for name in [f"{table}; DROP TABLE {table}", f'{table}" --', "a b", ""]:
        with pytest.raises(RuntimeError, match="^Invalid input: invalid table name "):
            zorv.ZORVPyORMRepository(pool, name)
    assert pool.status() == "Pool status - Active: 0, Idle: 0, Total: 0, Queries: 0, Errors: 0"
    cur.execute(f"SELECT count(*) FROM {table}")
    assert cur.fetchone()[0] == 2


def test_postgres_connect_failures(pg):
    s, _, _ = pg
    for cfg in (config(zorv.DatabaseType.Postgres, s, PORT="1"),
                config(zorv.DatabaseType.Postgres, s, PASSWORD="Wrong-Secret-7"),
                config(zorv.DatabaseType.Postgres, s, HOST="127.0.0.1/x?sslmode=disable"),
                config(zorv.DatabaseType.Postgres, s, ssl=zorv.SslMode.Require)):
        repo = zorv.ZORVPyORMRepository(zorv.ZORVDatabasePool(cfg), "t")
        with pytest.raises(RuntimeError, match="^Configuration error: Failed to connect to PostgreSQL: ") as e:
            repo.count()
        assert "Wrong-Secret-7" not in str(e.value) and s["PASSWORD"] not in str(e.value)


def test_mysql_repository():
    s = server("ZORV_TEST_MYSQL_")
    table = f"zorv_repo_{random.randrange(10**9)}"
    pool = zorv.ZORVDatabasePool(config(zorv.DatabaseType.MySQL, s))

    def sql(statement):
        subprocess.run(["mariadb", "-h", s["HOST"], "-P", s["PORT"], "-u", s["USER"], s["DB"], "-e", statement],
                       env=dict(os.environ, MYSQL_PWD=s["PASSWORD"]), check=True, timeout=60)

    sql(f"CREATE TABLE {table} (id INT UNSIGNED PRIMARY KEY, name VARCHAR(20), note TEXT, price DECIMAL(6,2),"
        " raw VARBINARY(4))")
    try:
        sql(f"INSERT INTO {table} VALUES (1, 'a', NULL, 1.50, 'hi'), (2, 'b', 'x', NULL, NULL)")
        repo = zorv.ZORVPyORMRepository(pool, table)
        rows = sorted(repo.find_all(), key=lambda r: r["id"])
        assert rows == [{"id": 1, "name": "a", "price": "1.50", "raw": [{"0": 104}, {"1": 105}]},
                        {"id": 2, "name": "b", "note": "x"}]
        assert repo.find_by_id("2")["name"] == "b"
        assert (repo.count(), repo.exists("1"), repo.exists("9")) == (2, True, False)
        repo.delete("1")
        assert repo.count() == 1
        with pytest.raises(RuntimeError, match="^MySQL query error: 1146 "):
            zorv.ZORVPyORMRepository(pool, table + "_missing").find_all()
        # Every call is served by the one connection the pool keeps.
        sql(f"CREATE VIEW {table}_conn AS SELECT CONNECTION_ID() AS id")
        conn = zorv.ZORVPyORMRepository(pool, table + "_conn")
        ids = {conn.find_all()[0]["id"] for _ in range(1000)}
        assert len(ids) == 1
    finally:
        sql(f"DROP VIEW IF EXISTS {table}_conn")
        sql(f"DROP TABLE IF EXISTS {table}")


# ---- a private PostgreSQL cluster with TLS ---------------------------------------

def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def as_postgres(*argv):
    return subprocess.run(["runuser", "-u", "postgres", "--", *argv], check=True, capture_output=True, text=True,
                          timeout=120)


@pytest.fixture(scope="module")
def ssl_cluster():
    if os.geteuid() != 0 or not os.path.exists(PG_BIN + "/initdb") or not shutil.which("openssl"):
        if os.environ.get("CI") == "true":
            pytest.fail("an ssl=on PostgreSQL cluster cannot be made here")
        pytest.skip("needs root, PostgreSQL 15 and openssl")
    psycopg2 = pytest.importorskip("psycopg2")
    base = tempfile.mkdtemp(prefix="zorv-pg-ssl-", dir="/tmp")
    data = os.path.join(base, "data")
    password = "%032x" % random.getrandbits(128)
    port = free_port()
    os.chmod(base, 0o755)
    shutil.chown(base, "postgres", "postgres")
    pwfile = os.path.join(base, "pw")
    with open(pwfile, "w") as f:
        f.write(password)
    shutil.chown(pwfile, "postgres", "postgres")
    started = False
    try:
        as_postgres(PG_BIN + "/initdb", "-D", data, "-U", "postgres", "--pwfile", pwfile, "--auth-host=scram-sha-256",
                    "--auth-local=trust")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-keyout", os.path.join(data, "server.key"),
                        "-out", os.path.join(data, "server.crt")], check=True, capture_output=True, timeout=120)
        for name in ("server.key", "server.crt"):
            shutil.chown(os.path.join(data, name), "postgres", "postgres")
        os.chmod(os.path.join(data, "server.key"), 0o600)
        with open(os.path.join(data, "postgresql.conf"), "a") as f:
            f.write(f"listen_addresses = '127.0.0.1'\nport = {port}\nssl = on\n"
                    f"unix_socket_directories = '{base}'\n")
        as_postgres(PG_BIN + "/pg_ctl", "-D", data, "-l", os.path.join(base, "log"), "-w", "-t", "60", "start")
        started = True
        con = psycopg2.connect(host="127.0.0.1", port=port, dbname="postgres", user="postgres", password=password,
                               sslmode="require")
        con.autocommit = True
        con.cursor().execute("CREATE VIEW tls_state AS SELECT pg_backend_pid() AS id, ssl FROM pg_stat_ssl"
                             " WHERE pid = pg_backend_pid()")
        con.close()
        yield {"HOST": "127.0.0.1", "PORT": str(port), "DB": "postgres", "USER": "postgres", "PASSWORD": password}
    finally:
        if started:
            as_postgres(PG_BIN + "/pg_ctl", "-D", data, "-m", "fast", "-w", "-t", "60", "stop")
        shutil.rmtree(base, ignore_errors=True)


@pytest.mark.parametrize("mode, encrypted", [(zorv.SslMode.Require, True), (zorv.SslMode.Prefer, True),
                                             (zorv.SslMode.Disable, False)])
def test_ssl_modes(ssl_cluster, mode, encrypted):
    pool = zorv.ZORVDatabasePool(config(zorv.DatabaseType.Postgres, ssl_cluster, ssl=mode))
    rows = zorv.ZORVPyORMRepository(pool, "tls_state").find_all()
    assert len(rows) == 1 and rows[0]["ssl"] is encrypted

"""Table repository reads next to the drivers a Python user would pick:
SQLite against the standard sqlite3 module with sqlite3.Row rows turned into
dicts (and, as a labelled extra row, plain tuple rows: the floor), and
PostgreSQL against psycopg2 with a RealDictCursor. Same table, same rows,
same statements, in one run; each side returns a list of dicts (find_all) or
one dict (find_by_id), and both look up the same ids. Conventions: pairs.py.

# needs-services
"""
import os
import random
import sqlite3
import tempfile

import zorv

from pairs import fail, pair

ROWS = 10_000
ALL_CALLS = 3
ID_CALLS = 2_000
IDS = [str(random.randrange(1, ROWS + 1)) for _ in range(ID_CALLS)]


def all_rows(fn):
    def run(number):
        for _ in range(number):
            fn()
    return run


def by_id(fn):
    def run(number):
        for k in range(number):
            fn(IDS[k % ID_CALLS])
    return run


def sqlite_bench():
    path = os.path.join(tempfile.mkdtemp(prefix="zorv-db-bench-"), "bench.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER, note TEXT)")
    con.executemany("INSERT INTO items VALUES (?, ?, ?, ?, ?)",
                    [(i, f"item {i}", i * 0.25, i % 97, None if i % 3 else "n") for i in range(1, ROWS + 1)])
    con.commit()

    con.row_factory = sqlite3.Row
    plain = sqlite3.connect(path)  # tuple rows: the floor no dict-returning reader reaches

    config = zorv.ZORVDatabaseConfig.create_sqlite()
    config.set_database(path)
    repo = zorv.ZORVPyORMRepository(zorv.ZORVDatabasePool(config), "items")
    assert len(repo.find_all()) == ROWS

    def theirs_one(i):
        row = con.execute('SELECT * FROM "items" WHERE "id" = ?', (i,)).fetchone()
        return dict(row) if row is not None else None

    print(pair("database/sqlite_find_all_10k", all_rows(repo.find_all),
               all_rows(lambda: [dict(r) for r in con.execute('SELECT * FROM "items"').fetchall()]), ALL_CALLS))
    print(pair("database/sqlite_find_all_10k_vs_tuple_rows_floor", all_rows(repo.find_all),
               all_rows(lambda: plain.execute('SELECT * FROM "items"').fetchall()), ALL_CALLS))
    print(pair("database/sqlite_find_by_id", by_id(repo.find_by_id), by_id(theirs_one), ID_CALLS))
    con.close()
    plain.close()


def postgres_bench():
    if not os.environ.get("ZORV_TEST_PG_HOST"):
        fail("database_bench: ZORV_TEST_PG_* not set, no PostgreSQL pair")
    import psycopg2
    import psycopg2.extras

    env = {k: os.environ["ZORV_TEST_PG_" + k] for k in ("HOST", "PORT", "DB", "USER", "PASSWORD")}
    con = psycopg2.connect(host=env["HOST"], port=env["PORT"], dbname=env["DB"], user=env["USER"],
                           password=env["PASSWORD"])
    con.autocommit = True
    table = f"zorv_bench_{random.randrange(10**9)}"
    cur = con.cursor(cursor_factory=psycopg2.extras.RealDictCursor)
    cur.execute(f"CREATE TABLE {table} (id integer PRIMARY KEY, name text, price float8, qty bigint, note text)")
    psycopg2.extras.execute_values(
        cur, f"INSERT INTO {table} VALUES %s",
        [(i, f"item {i}", i * 0.25, i % 97, None if i % 3 else "n") for i in range(1, ROWS + 1)])
    try:
        config = zorv.ZORVDatabaseConfig(zorv.DatabaseType.Postgres, env["HOST"], int(env["PORT"]), env["DB"],
                                         env["USER"], env["PASSWORD"], 10, 1, 30, 600, 3600, zorv.SslMode.Disable,
                                         100)
        repo = zorv.ZORVPyORMRepository(zorv.ZORVDatabasePool(config), table)
        assert len(repo.find_all()) == ROWS

        def theirs_all():
            cur.execute(f'SELECT * FROM "{table}"')
            return cur.fetchall()

        def theirs_one(i):
            cur.execute(f'SELECT * FROM "{table}" WHERE "id" = %s', (i,))
            return cur.fetchone()

        print(pair("database/postgres_find_all_10k", all_rows(repo.find_all), all_rows(theirs_all), ALL_CALLS))
        print(pair("database/postgres_find_by_id", by_id(repo.find_by_id), by_id(theirs_one), ID_CALLS))
    finally:
        cur.execute(f"DROP TABLE IF EXISTS {table}")
        con.close()


if __name__ == "__main__":
    sqlite_bench()
    postgres_bench()

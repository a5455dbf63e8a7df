"""ZORVPyORMRepository against SQLite files prepared with the standard sqlite3
module."""
import sqlite3

import pytest

import zorv


def sqlite_pool(path):
    c = zorv.ZORVDatabaseConfig.create_sqlite()
    c.set_database(str(path))
    return zorv.ZORVDatabasePool(c)


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "repo.db"
    con = sqlite3.connect(path)
    con.executescript("""
        CREATE TABLE users (id TEXT, zeta INTEGER, Alpha TEXT, beta REAL, note TEXT, blob BLOB);
        INSERT INTO users VALUES ('1', 10, 'a', 1.5, NULL, x'4142');
        INSERT INTO users VALUES ('2', 20, 'b', 2.0, 'n', x'');
        INSERT INTO users VALUES ('2', 30, 'c', 3.0, 'dup', NULL);
        CREATE TABLE empty (id INTEGER);
        CREATE TABLE nums (id INTEGER PRIMARY KEY, total REAL);
        INSERT INTO nums VALUES (42, 1.0);
        CREATE TABLE _audit_2024 (id TEXT);
    """)
    con.commit()
    con.close()
    return sqlite_pool(path), path


def test_find_all_shapes_rows(db):
    pool, _ = db
    rows = zorv.ZORVPyORMRepository(pool, "users").find_all()
    assert len(rows) == 3
    first = rows[0]
    assert list(first) == ["Alpha", "beta", "blob", "id", "zeta"]  # byte order, NULL note left out
    assert first == {"Alpha": "a", "beta": 1.5, "blob": [{"0": 65}, {"1": 66}], "id": "1", "zeta": 10}
    assert rows[1]["blob"] == [] and rows[1]["note"] == "n"
    assert "blob" not in rows[2]


def test_find_count_exists_delete(db):
    pool, path = db
    repo = zorv.ZORVPyORMRepository(pool, "users")
    assert repo.find_by_id("2")["zeta"] == 20  # the first of two rows with that id
    assert repo.find_by_id("9") is None
    assert repo.count() == 3
    assert repo.exists("1") is True and repo.exists("9") is False
    assert repo.delete("9") is None
    assert repo.delete("2") is None
    assert repo.count() == 1
    assert zorv.ZORVPyORMRepository(pool, "empty").find_all() == []
    assert zorv.ZORVPyORMRepository(pool, "empty").count() == 0
    # An INTEGER key matches the text parameter by SQLite's comparison rules.
    nums = zorv.ZORVPyORMRepository(pool, "nums")
    assert nums.find_by_id("42") == {"id": 42, "total": 1.0}
    with pytest.raises(TypeError, match="argument 'id'"):
        nums.find_by_id(42)
    assert "Queries: " in pool.status()


def test_count_of_a_view(tmp_path):
    path = tmp_path / "c.db"
    con = sqlite3.connect(path)
    con.execute("CREATE VIEW v AS SELECT 2.0 AS total")
    con.close()
    # The view's own count is an integer; the repository reads COUNT(*).
    assert zorv.ZORVPyORMRepository(sqlite_pool(path), "v").count() == 1


@pytest.mark.parametrize("name", ["a b", "", "a-b", "1abc", "a..b", "a.", "users; DROP TABLE users", "\u00e9t\u00e9",
                                  "users\x00"])
def test_table_name_refused(db, name):
    pool, path = db
    with pytest.raises(RuntimeError, match="^Invalid input: invalid table name "):
        zorv.ZORVPyORMRepository(pool, name)
    assert sqlite3.connect(path).execute("SELECT count(*) FROM users").fetchone() == (3,)


@pytest.mark.parametrize("name", ["public.users", "_audit_2024", "Users"])
def test_table_name_accepted(name):
    repo = zorv.ZORVPyORMRepository(zorv.ZORVDatabasePool(zorv.ZORVDatabaseConfig.create_sqlite()), name)
    assert repo.get_table_name() == name


def test_errors_carry_the_backend_message(db, tmp_path):
    pool, _ = db
    repo = zorv.ZORVPyORMRepository(pool, "missing")
    with pytest.raises(RuntimeError, match="^SQLite query error: no such table: missing$"):
        repo.find_all()
    with pytest.raises(RuntimeError, match="^SQLite query_with_params error: no such table: missing$"):
        repo.exists("1")
    unreachable = sqlite_pool(tmp_path / "no" / "such" / "dir.db")
    repo = zorv.ZORVPyORMRepository(unreachable, "t")
    assert repo.get_table_name() == "t"
    with pytest.raises(RuntimeError, match="^Configuration error: Failed to connect to SQLite database: "):
        repo.count()


def test_backends_are_reused(db):
    pool, _ = db
    repo = zorv.ZORVPyORMRepository(pool, "users")
    for _ in range(50):
        repo.count()
    assert pool.status() == "Pool status - Active: 0, Idle: 1, Total: 1, Queries: 50, Errors: 0"


@pytest.mark.parametrize("call, id, message", [
    ("find_by_id", "id", "^SQLite query_with_params error: no such column: id$"),
    ("find_by_id", "1", "^SQLite query_with_params error: no such column: id$"),
    ("exists", "id", "^SQLite query_with_params error: no such column: id$"),
    ("exists", "9", "^SQLite query_with_params error: no such column: id$"),
    ("delete", "id", "^SQLite execute_with_params error: no such column: id$"),
    ("delete", "9", "^SQLite execute_with_params error: no such column: id$"),
])
def test_a_table_without_id_is_refused_not_matched(tmp_path, call, id, message):
    path = tmp_path / "noid.db"
    con = sqlite3.connect(path)
    con.executescript("CREATE TABLE tags (name TEXT); INSERT INTO tags VALUES ('id'), ('x');")
    con.close()
    repo = zorv.ZORVPyORMRepository(sqlite_pool(path), "tags")
    with pytest.raises(RuntimeError, match=message):
        getattr(repo, call)(id)
    assert repo.count() == 2
    assert sqlite3.connect(path).execute("SELECT name FROM tags ORDER BY name").fetchall() == [("id",), ("x",)]

"""ZORVDatabaseConfig, DatabaseType, SslMode, ZORVDatabasePool, rows, results
and the query-description classes."""
import os
import subprocess
import sys

import pytest

import zorv
from zorv import database

DT = zorv.DatabaseType
SM = zorv.SslMode

ARGS = dict(database_type=DT.SQLite, host="", port=0, database=":memory:", username="", password="",
            max_connections=10, min_idle_connections=1, connection_timeout_secs=30, idle_timeout_secs=600,
            max_lifetime_secs=3600, ssl_mode=SM.Disable, statement_cache_size=100)


def run_with_env(code, **env):
    """Runs `code` in a fresh interpreter whose ZORV_DB_* variables are exactly `env`."""
    full = {k: v for k, v in os.environ.items() if not k.startswith("ZORV_DB_")}
    full.update(env)
    out = subprocess.run([sys.executable, "-c", "import zorv\n" + code], env=full, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def test_registration():
    assert database.__all__ == [
        "ZORVDatabaseConfig", "DatabaseType", "SslMode", "ZORVDBRow", "ZORVDBResult", "ColumnDefinition",
        "IndexDefinition", "ForeignKeyDefinition", "TableDefinition", "ComparisonOperator", "LogicalOperator",
        "Criteria", "JoinClause", "SortOrder", "Pagination", "QueryBuilder", "JoinType", "ZORVPyORMRepository"]
    for name in ["ZORVDatabaseConfig", "DatabaseType", "SslMode", "ZORVDBRow", "ZORVDBResult",
                 "ZORVPyORMRepository"]:
        assert getattr(database, name) is getattr(zorv, name)
    assert not hasattr(zorv, "QueryBuilder")
    assert hasattr(zorv, "ZORVDatabaseMigration") and not hasattr(database, "ZORVDatabaseMigration")
    assert not hasattr(database, "ZORVDatabasePool")


@pytest.mark.parametrize("port_text, postgres, mysql", [
    ("+5433", 5433, 5433), ("5433", 5433, 5433), ("65536", 5432, 3306), ("", 5432, 3306),
    ("abc", 5432, 3306), (" 5432", 5432, 3306), ("-1", 5432, 3306)])
def test_port_variable(port_text, postgres, mysql):
    got = run_with_env("print(zorv.ZORVDatabaseConfig.create_postgres().get_port(),"
                       " zorv.ZORVDatabaseConfig.create_mysql().get_port())", ZORV_DB_PORT=port_text)
    assert got == f"{postgres} {mysql}"


def test_defaults():
    got = run_with_env("c = zorv.ZORVDatabaseConfig.create_postgres()\n"
                       "print(repr((c.get_host(), c.get_port(), c.get_database(), c.get_username(),"
                       " c.get_password(), c.get_max_connections(), c.get_min_idle_connections(),"
                       " int(c.get_database_type()))))")
    assert got == repr(("localhost", 5432, "zorv", "zorv", "", 10, 2, 0))
    got = run_with_env("c = zorv.ZORVDatabaseConfig.create_postgres()\nprint(repr((c.get_host(), c.get_password())))",
                       ZORV_DB_HOST="", ZORV_DB_PASSWORD="pw")
    assert got == repr(("", "pw"))
    got = run_with_env("c = zorv.ZORVDatabaseConfig.create_sqlite()\n"
                       "print(repr((c.get_host(), c.get_port(), c.get_database(), c.get_username(),"
                       " c.get_min_idle_connections(), int(c.get_database_type()))))",
                       ZORV_DB_HOST="h", ZORV_DB_PORT="1")
    assert got == repr(("", 0, ":memory:", "", 1, 2))


def test_enumerations():
    assert [(repr(v), int(v)) for v in (DT.Postgres, DT.MySQL, DT.SQLite, DT.MongoDB, DT.Redis)] == [
        ("DatabaseType.Postgres", 0), ("DatabaseType.MySQL", 1), ("DatabaseType.SQLite", 2),
        ("DatabaseType.MongoDB", 3), ("DatabaseType.Redis", 4)]
    assert [(repr(v), int(v)) for v in (SM.Disable, SM.Prefer, SM.Require)] == [
        ("SslMode.Disable", 0), ("SslMode.Prefer", 1), ("SslMode.Require", 2)]
    assert DT.MySQL is DT.MySQL
    read = zorv.ZORVDatabaseConfig.create_mysql().get_database_type()
    assert int(read) == 1 and repr(read) == "DatabaseType.MySQL" and not (read == DT.MySQL)
    for cls in (DT, SM):
        with pytest.raises(TypeError):
            cls()


def test_constructor_and_setters():
    c = zorv.ZORVDatabaseConfig(**ARGS)
    assert (c.get_database(), c.get_max_connections()) == (":memory:", 10)
    args = list(ARGS.values())
    with pytest.raises(TypeError):
        zorv.ZORVDatabaseConfig(*args[:12])
    with pytest.raises(TypeError, match="argument 'database_type'"):
        zorv.ZORVDatabaseConfig(*(["x"] + args[1:]))
    with pytest.raises(TypeError, match="argument 'ssl_mode'"):
        zorv.ZORVDatabaseConfig(*(args[:11] + [0, 100]))
    with pytest.raises(OverflowError):
        zorv.ZORVDatabaseConfig(*(args[:2] + [65536] + args[3:]))
    with pytest.raises(OverflowError):
        zorv.ZORVDatabaseConfig(*(args[:6] + [-1] + args[7:]))

    c.set_host("db")
    c.set_port(6543)
    c.set_database("d")
    c.set_username("u")
    c.set_password("p")
    c.set_max_connections(3)
    c.set_min_idle_connections(4)
    c.set_database_type(DT.Postgres)
    assert (c.get_host(), c.get_port(), c.get_database(), c.get_username(), c.get_password(),
            c.get_max_connections(), c.get_min_idle_connections(), int(c.get_database_type())) == (
        "db", 6543, "d", "u", "p", 3, 4, 0)
    with pytest.raises(OverflowError):
        c.set_port(70000)
    assert c.get_port() == 6543
    with pytest.raises(TypeError):
        c.set_database_type(0)


def test_pool():
    c = zorv.ZORVDatabaseConfig(**ARGS)
    pool = zorv.ZORVDatabasePool(c)
    assert pool.status() == "Pool status - Active: 0, Idle: 0, Total: 0, Queries: 0, Errors: 0"
    c.set_database("other")
    a, b = pool.get_config(), pool.get_config()
    assert a is not b and a.get_database() == ":memory:"
    a.set_database("x")
    assert pool.get_config().get_database() == ":memory:"
    with pytest.raises(TypeError, match="argument 'config'"):
        zorv.ZORVDatabasePool("sqlite::memory:")
    zero = zorv.ZORVDatabaseConfig(**dict(ARGS, max_connections=0))
    with pytest.raises(RuntimeError, match="^Configuration error: max_connections must be at least 1$"):
        zorv.ZORVDatabasePool(zero)
    mongo = zorv.ZORVDatabasePool(zorv.ZORVDatabaseConfig(**dict(ARGS, database_type=DT.MongoDB)))
    repo = zorv.ZORVPyORMRepository(mongo, "t")
    with pytest.raises(RuntimeError, match="^Configuration error: Unsupported database type$"):
        repo.count()
    assert mongo.status() == "Pool status - Active: 0, Idle: 0, Total: 0, Queries: 0, Errors: 1"
    assert zorv.ZORVDatabasePool.__text_signature__ == "(config)"


def test_empty_row_and_result():
    row = zorv.ZORVDBRow()
    assert (row.get_length(), row.is_empty_row(), row.get_column_names(), row.to_dict()) == (0, True, [], {})
    assert row.check_has_column("id") is False and row.get_string_value("id") is None
    with pytest.raises(TypeError, match="argument 'name'"):
        row.check_has_column(1)
    res = zorv.ZORVDBResult()
    assert (res.get_length(), res.get_row_count(), res.get_affected_rows(), res.get_last_insert_id(),
            res.is_empty_result(), res.to_rows()) == (0, 0, 0, None, True, [])


def test_query_description_classes():
    assert (int(database.ComparisonOperator.Between), int(database.LogicalOperator.And),
            int(database.JoinType.Full)) == (12, 0, 3)
    assert repr(database.ComparisonOperator.GreaterThanOrEqual) == "ComparisonOperator.GreaterThanOrEqual"
    assert str(database.JoinType.Left) == "JoinType.Left"
    assert database.LogicalOperator.Or is database.LogicalOperator.Or
    assert database.LogicalOperator.Or != 1 and database.LogicalOperator.Or != database.LogicalOperator.And
    for cls in (database.LogicalOperator, database.QueryBuilder, zorv.ZORVDatabaseMigration, database.SortOrder,
                database.TableDefinition):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError):
        class Sub(database.QueryBuilder):
            pass
    assert not hasattr(database.SortOrder, "Asc")

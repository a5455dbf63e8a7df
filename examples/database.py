"""SQLite through the connection pool and the table repository.

The table is made with Python's own sqlite3 module; the repository reads,
counts and deletes its rows. The database file lives in a temporary
directory that is removed at the end.

    PYTHONPATH=build/lib /usr/bin/python3 examples/database.py
"""
import os
import sqlite3
import sys
import tempfile

import zorv


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="zorv-database-") as workdir:
        path = os.path.join(workdir, "shop.db")
        with sqlite3.connect(path) as con:
            con.executescript("""
                CREATE TABLE products (id TEXT PRIMARY KEY, name TEXT, price REAL);
                INSERT INTO products VALUES ('p1', 'kettle', 24.5), ('p2', 'teapot', 18.0);
            """)
        con.close()

        config = zorv.ZORVDatabaseConfig.create_sqlite()
        config.set_database(path)
        pool = zorv.ZORVDatabasePool(config)
        products = zorv.ZORVPyORMRepository(pool, "products")

        print(f"database: {products.count()} products, p1 = {products.find_by_id('p1')}")
        products.delete("p2")
        if products.exists("p2") or products.count() != 1:
            return 1
        print(f"database: after delete: {products.find_all()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

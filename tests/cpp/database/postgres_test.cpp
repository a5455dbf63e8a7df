// The PostgreSQL backend against the shared test server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "database/server_config.h"
#include "zorv/database/pool.h"
#include "zorv/util/json.h"

namespace zorv::database {
namespace {

// Keeps an SQL NULL, printed as absent, apart from a JSON null, printed as null. The table of
// types below relies on that difference.
std::string text_of(const std::optional<Json>& v) { return v ? util::json_compact(*v) : "absent"; }

class Postgres : public ::testing::Test {
 protected:
  // When no connection can be opened, the ASSERT leaves handle empty and the test body does not
  // run. TearDown runs all the same and checks for this.
  void SetUp() override {
    ZORV_REQUIRE_SERVER(host, "ZORV_TEST_PG_HOST");
    config = testing::server_config(DatabaseType::Postgres, "ZORV_TEST_PG_");
    pool.emplace(*DatabasePool::create(config));
    auto h = pool->get_backend();
    ASSERT_TRUE(h) << h.error().message();
    handle.emplace(std::move(*h));
    table = testing::unique_table("zorv_pg");
  }
  void TearDown() override {
    if (handle) (void)db().execute("DROP TABLE IF EXISTS " + table);
  }
  DatabaseBackend& db() { return handle->backend(); }
  // Returns the first value of the first row, or the error text, so a failed query shows the
  // server's message in the comparison. The query must yield at least one row.
  std::string one(const std::string& sql) {
    auto r = db().query(sql);
    if (!r) return r.error().message();
    return text_of((*r->rows)[0].values()[0]);
  }

  DatabaseConfig config;
  std::optional<DatabasePool> pool;
  // Members are destroyed in reverse order, so the connection is handed back before pool goes.
  std::optional<PooledConnection> handle;
  std::string table;
};

TEST_F(Postgres, ColumnTypesBecomeTheirNaturalJson) {
  // Each expression is put after "SELECT ", which lets the count case bring its own FROM. NaN and
  // Infinity have no JSON number and become null, a value that is present. A numeric stays text to
  // keep its scale, and char(3) keeps its padding. The point and array types have no conversion
  // and read as absent, just like a real SQL NULL.
  struct Case {
    const char* expr;
    const char* json;
  } cases[] = {
      {"1", "1"},
      {"-5::bigint", "-5"},
      {"7::smallint", "7"},
      {"count(*) FROM (VALUES (1), (2)) v", "2"},
      {"2.5::float8", "2.5"},
      {"0.5::real", "0.5"},
      {"'NaN'::float8", "null"},
      {"'Infinity'::float8", "null"},
      {"NULL::float8", "absent"},
      {"2.50::numeric", "\"2.50\""},
      {"'abc'::varchar", "\"abc\""},
      {"'ab'::char(3)", "\"ab \""},
      {"'n'::name", "\"n\""},
      {"true", "true"},
      {"false", "false"},
      {"'\\x01ff'::bytea", "[1,255]"},
      {"'{\"b\": [1, null], \"a\": \"x\"}'::jsonb", "{\"a\":\"x\",\"b\":[1,null]}"},
      {"'[1,2]'::json", "[1,2]"},
      {"'6f1f4c2e-0d3a-4a8e-9a5c-1b2c3d4e5f60'::uuid", "\"6f1f4c2e-0d3a-4a8e-9a5c-1b2c3d4e5f60\""},
      {"date '2024-01-02'", "\"2024-01-02\""},
      {"timestamp '2024-01-02 03:04:05'", "\"2024-01-02 03:04:05\""},
      {"'1 day'::interval", "\"1 day\""},
      {"point(1, 2)", "absent"},
      {"ARRAY[1, 2]", "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(one(std::string("SELECT ") + c.expr), c.json) << c.expr;
}

TEST_F(Postgres, ParametersAreJsonb) {
  auto r = db().query_with_params("SELECT $1::text AS t, $2::jsonb AS j, $3::jsonb IS NULL AS n",
                                  {Json("abc"), Json::object({{"k", 1}}), Json(nullptr)});
  ASSERT_TRUE(r) << r.error().message();
  const auto& row = (*r->rows)[0];
  // The parameter is bound as jsonb, so its cast to text keeps the JSON quotes: the column holds
  // "abc" with quotes, and text_of adds a second, escaped pair.
  EXPECT_EQ(text_of(row.values()[0]), "\"\\\"abc\\\"\"");
  EXPECT_EQ(text_of(row.values()[1]), "{\"k\":1}");
  EXPECT_EQ(text_of(row.values()[2]), "true");  // JSON null binds SQL NULL

  ASSERT_TRUE(db().execute("CREATE TABLE " + table + " (id integer, name text)"));
  // PostgreSQL has no operator that compares an integer with jsonb, so a bare $1 against an
  // integer column fails even though the parameter is the number 1.
  auto bad = db().query_with_params("SELECT * FROM " + table + " WHERE id = $1", {Json(1)});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("PostgreSQL query_with_params error: operator does not exist"))
      << bad.error().message();
}

TEST_F(Postgres, CountsAndErrors) {
  EXPECT_EQ(*db().execute("CREATE TABLE " + table + " (id integer, name text)"), 0u);
  EXPECT_EQ(*db().execute("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')"), 3u);
  EXPECT_EQ(*db().execute("UPDATE " + table + " SET name = 'z'"), 3u);
  // The operator #>> with an empty path takes the whole jsonb value as plain text, turning "z" in
  // quotes into z, which can equal the name column. The condition on id spares row 1, so 2 of the
  // 3 rows go.
  auto n = db().execute_with_params("DELETE FROM " + table + " WHERE name = $1 #>> '{}' AND id > 1", {Json("z")});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2u);
  auto r = db().query("SELECT * FROM " + table);
  EXPECT_EQ(r->row_count, 1u);
  // For a SELECT the affected count repeats the row count.
  EXPECT_EQ(r->affected_rows, 1u);
  EXPECT_FALSE(r->last_insert_id);
  EXPECT_FALSE(*db().query_one("SELECT 1 WHERE false"));
  EXPECT_TRUE(*db().ping());
  EXPECT_EQ(db().execute("SELEC").error().message(),
            "PostgreSQL execute error: syntax error at or near \"SELEC\" (SQLSTATE 42601)");
  // The first set inserts 5, the second fails its cast to int and the third is never tried. The
  // error carries the prefix of execute_with_params, not one of its own for batches.
  auto batch = db().batch_execute("INSERT INTO " + table + " VALUES (($1 #>> '{}')::int, 'x')",
                                  {{Json(5)}, {Json("nope")}, {Json(6)}});
  ASSERT_FALSE(batch);
  EXPECT_TRUE(batch.error().message().starts_with("PostgreSQL execute_with_params error: invalid input syntax"));
  // Row 1 from before and row 5 from the batch: a failing set does not undo the sets ahead of it.
  EXPECT_EQ(db().query("SELECT * FROM " + table)->row_count, 2u);
}

TEST_F(Postgres, Transactions) {
  ASSERT_TRUE(db().execute("CREATE TABLE " + table + " (id integer)"));
  {
    auto tx = *db().transaction();
    ASSERT_TRUE(tx->execute("INSERT INTO " + table + " VALUES (1)"));
    // A failed statement puts a PostgreSQL transaction in the aborted state, where the server
    // refuses even SELECT 1 until the transaction ends. Closing it still succeeds and discards row
    // 1.
    EXPECT_TRUE(tx->execute("SELEC").error().message().starts_with("PostgreSQL transaction execute error: "));
    EXPECT_TRUE(tx->query("SELECT 1").error().message().starts_with(
        "PostgreSQL transaction query error: current transaction is aborted"));
    ASSERT_TRUE(tx->close());
    EXPECT_EQ(tx->commit().error().message(), "PostgreSQL transaction already closed");
  }
  {
    auto tx = *db().transaction();
    ASSERT_TRUE(tx->execute("INSERT INTO " + table + " VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = *db().transaction();
    ASSERT_TRUE(tx->execute("INSERT INTO " + table + " VALUES (3)"));
  }
  // Only the committed row is left. If the close or the destruction without commit had kept its
  // row, the list would also hold 1 or 3.
  EXPECT_EQ(one("SELECT string_agg(id::text, ',')::text FROM " + table), "\"2\"");
}

TEST_F(Postgres, AConnectionEndedByTheServerIsReplaced) {
  auto tx = *db().transaction();  // holds one connection: the killer
  auto pid = db().query_one("SELECT pg_backend_pid()::bigint");  // another, then idle
  ASSERT_TRUE(pid && *pid);
  const auto id = (**pid).values()[0]->get<std::int64_t>();
  // The second argument makes the server wait up to 5000 ms for the other session to end. Without
  // it the next query could arrive while that session was still closing. The call returns a row,
  // so it goes through query.
  auto killed = tx->query("SELECT pg_terminate_backend(" + std::to_string(id) + ", 5000)");
  ASSERT_TRUE(killed) << killed.error().message();
  ASSERT_TRUE(tx->commit());
  // The pool or backend has to notice the dead connection and use another, without showing the
  // caller an error.
  auto again = db().query_one("SELECT pg_backend_pid()::bigint");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE((**again).values()[0]->get<std::int64_t>(), id);
}

TEST_F(Postgres, FailedConnectionsNameNoSecret) {
  struct Case {
    const char* what;
    DatabaseConfig config;
  };
  auto refused = config;
  refused.port = 1;
  auto wrong = config;
  wrong.password = "wrong-Secret-9";
  auto injected = config;
  injected.host = "127.0.0.1/x?sslmode=disable";
  auto require = config;
  // The server is expected to offer no TLS, so a mode that insists on it must fail and not fall
  // back to plain text.
  require.ssl_mode = SslMode::Require;
  for (const auto& c : {Case{"refused", refused}, Case{"password", wrong}, Case{"host", injected},
                        Case{"ssl off", require}}) {
    // A fresh pool for each case makes the final status exact: one error and no backend opened.
    auto pool = *DatabasePool::create(c.config);
    auto h = pool.get_backend();
    ASSERT_FALSE(h) << c.what;
    EXPECT_EQ(h.error().kind(), ErrorKind::Config);
    const std::string m = h.error().message();
    EXPECT_TRUE(m.starts_with("Configuration error: Failed to connect to PostgreSQL: ")) << m;
    EXPECT_EQ(m.find("wrong-Secret-9"), std::string::npos) << m;
    EXPECT_EQ(m.find(config.password), std::string::npos) << m;
    EXPECT_EQ(pool.status(), "Pool status - Active: 0, Idle: 0, Total: 0, Queries: 0, Errors: 1");
  }
}

}  // namespace
}  // namespace zorv::database

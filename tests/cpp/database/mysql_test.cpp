// The MySQL backend against the shared MariaDB test server.
#include <gtest/gtest.h>

#include "database/server_config.h"
#include "zorv/database/pool.h"
#include "zorv/util/json.h"

namespace zorv::database {
namespace {

// An SQL NULL arrives as an empty optional and prints as bare absent, which no JSON text equals: a
// JSON null would print as null and the string as "absent" with its quotes.
std::string text_of(const std::optional<Json>& v) { return v ? util::json_compact(*v) : "absent"; }

std::vector<std::string> texts(const DbRow& row) {
  std::vector<std::string> out;
  for (const auto& v : row.values()) out.push_back(text_of(v));
  return out;
}

class MySql : public ::testing::Test {
 protected:
  // A failed ASSERT returns from here with handle still empty. GoogleTest then skips the test body
  // but still runs TearDown, which therefore tests handle before it uses the connection.
  void SetUp() override {
    ZORV_REQUIRE_SERVER(host, "ZORV_TEST_MYSQL_HOST");
    config = testing::server_config(DatabaseType::MySQL, "ZORV_TEST_MYSQL_");
    pool.emplace(*DatabasePool::create(config));
    auto h = pool->get_backend();
    ASSERT_TRUE(h) << h.error().message();
    handle.emplace(std::move(*h));
    table = testing::unique_table("zorv_my");
  }
  void TearDown() override {
    // IF EXISTS covers tests that never create the table, and the result is dropped so that a
    // failed cleanup does not change the verdict of the test.
    if (handle) (void)db().execute("DROP TABLE IF EXISTS " + table);
  }
  DatabaseBackend& db() { return handle->backend(); }

  DatabaseConfig config;
  std::optional<DatabasePool> pool;
  // Declared after pool, so it is destroyed first and the connection goes back while this pool
  // object still exists.
  std::optional<PooledConnection> handle;
  std::string table;
};

TEST_F(MySql, ColumnTypesBecomeTheirNaturalJson) {
  // In MySQL's default mode || is a logical OR and 'a' || 'b' would give 0. The expected "ab"
  // holds only when the session treats || as concatenation. The literal 1.5e0 is a double and
  // becomes a number, while 2.50 is a decimal and stays text, which keeps its last zero.
  auto r = db().query("SELECT NULL, 1.5e0, 'x', CAST(1 AS UNSIGNED), 2.50, COUNT(*), 'a' || 'b' AS joined");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(texts((*r->rows)[0]),
            (std::vector<std::string>{"absent", "1.5", "\"x\"", "1", "\"2.50\"", "1", "\"ab\""}));

  // TINYINT(1) stays the number 1 while BIT(1) becomes true. The BIGINT value is 2^64-1, which
  // fits only an unsigned 64-bit number. The same 'hi' goes into vb, bl and vc: the two binary
  // columns give byte arrays and the character column gives a string.
  ASSERT_TRUE(db().execute("CREATE TABLE " + table +
                           " (ti TINYINT(1), bi BIT(1), ui INT UNSIGNED, big BIGINT UNSIGNED, f FLOAT, d DOUBLE,"
                           " dt DATE, ts DATETIME, dec_ DECIMAL(6,2), j JSON, vb VARBINARY(8), bl BLOB,"
                           " vc VARCHAR(8), lt LONGTEXT, yr YEAR)"));
  ASSERT_TRUE(db().execute("INSERT INTO " + table +
                           " VALUES (1, b'1', 1000, 18446744073709551615, 0.5, 2.25, '2024-01-02',"
                           " '2024-01-02 03:04:05', 12.30, '{\"b\":1,\"a\":[true]}', 'hi', 'hi', 'hi', REPEAT('é', 300), 2024)"));
  auto rows = db().query("SELECT * FROM " + table);
  ASSERT_TRUE(rows) << rows.error().message();
  // The value is 300 characters but 600 bytes in UTF-8, so a length counted in characters would
  // cut it in half.
  const std::string long_text = "\"" + [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "é";
    return s;
  }() + "\"";
  // The JSON column is parsed, not passed on as text: it was written with b before a and comes
  // back with its keys sorted.
  EXPECT_EQ(texts((*rows->rows)[0]),
            (std::vector<std::string>{"1", "true", "1000", "18446744073709551615", "0.5", "2.25", "\"2024-01-02\"",
                                      "\"2024-01-02 03:04:05\"", "\"12.30\"", "{\"a\":[true],\"b\":1}", "[104,105]",
                                      "[104,105]", "\"hi\"", long_text, "2024"}));
  EXPECT_EQ((*rows->rows)[0].columns()[0], "ti");
}

TEST_F(MySql, ParametersBindAsText) {
  ASSERT_TRUE(db().execute("CREATE TABLE " + table + " (id INT, name VARCHAR(32))"));
  // The string is bound without its JSON quotes. Otherwise the column would hold "abc" with quotes
  // and the case name = 'abc' below would find nothing.
  EXPECT_EQ(*db().execute_with_params("INSERT INTO " + table + " VALUES (?, ?)", {Json(42), Json("abc")}), 1u);
  EXPECT_EQ(*db().execute_with_params("INSERT INTO " + table + " VALUES (?, ?)", {Json(7), Json(nullptr)}), 1u);
  EXPECT_EQ(*db().execute_with_params("INSERT INTO " + table + " VALUES (?, ?)", {Json(8), Json("q\"\\")}), 1u);
  // The number 42 and the string "42" both find the row with id 42, because the server converts
  // the bound text to compare it with an INT. The fourth case shows that a JSON null was stored as
  // SQL NULL, and the last that a quote and a backslash come back without added escapes.
  struct Case {
    const char* where;
    Json param;
    std::size_t rows;
  } cases[] = {
      {"id = ?", Json(42), 1},      {"id = ?", Json("42"), 1}, {"name = ?", Json("abc"), 1},
      {"name IS NULL AND id = ?", Json(7), 1}, {"name = ?", Json("q\"\\"), 1},
  };
  for (const auto& c : cases) {
    auto r = db().query_with_params("SELECT * FROM " + table + " WHERE " + c.where, {c.param});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->row_count, c.rows) << c.where << " " << c.param.dump();
  }
  // One placeholder and no value is an error here, not a NULL. Only the prefix is compared, as the
  // rest of the text is not this test's concern.
  auto mismatch = db().query_with_params("SELECT * FROM " + table + " WHERE id = ?", {});
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().message().starts_with("MySQL query_with_params error: ")) << mismatch.error().message();
}

TEST_F(MySql, CountsErrorsAndTransactions) {
  ASSERT_TRUE(db().execute("CREATE TABLE " + table + " (id INT PRIMARY KEY AUTO_INCREMENT, v INT)"));
  EXPECT_EQ(*db().execute("INSERT INTO " + table + " (v) VALUES (1)"), 1u);
  // An INSERT sent through query still runs, but returns no rows and reports no insert id, even
  // though the column is AUTO_INCREMENT. The UPDATE below then changes 2 rows, which proves that
  // this one was written.
  auto q = db().query("INSERT INTO " + table + " (v) VALUES (2)");
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->row_count, 0u);
  EXPECT_FALSE(q->last_insert_id);
  EXPECT_EQ(*db().execute("UPDATE " + table + " SET v = v + 1"), 2u);
  EXPECT_FALSE(*db().query_one("SELECT 1 FROM " + table + " WHERE v > 100"));
  EXPECT_TRUE(*db().ping());
  // The server's error number and SQLSTATE come before its message, and the table is qualified
  // with the configured database name.
  EXPECT_EQ(db().query("SELECT * FROM missing_table_x").error().message(),
            "MySQL query error: 1146 (42S02): Table '" + config.database + ".missing_table_x' doesn't exist");
  const std::string closed = "MySQL transaction already closed";
  {
    auto tx = *db().transaction();
    ASSERT_TRUE(tx->execute("INSERT INTO " + table + " (v) VALUES (10)"));
    ASSERT_TRUE(tx->commit());
    // After a commit the transaction accepts nothing more: statements, a second commit, rollback
    // and close return the same text.
    EXPECT_EQ(tx->execute("SELECT 1").error().message(), closed);
    EXPECT_EQ(tx->query("SELECT 1").error().message(), closed);
    EXPECT_EQ(tx->commit().error().message(), closed);
    EXPECT_EQ(tx->rollback().error().message(), closed);
    EXPECT_EQ(tx->close().error().message(), closed);
  }
  {
    auto tx = *db().transaction();
    ASSERT_TRUE(tx->execute("INSERT INTO " + table + " (v) VALUES (20)"));
  }
  // Rows 1 and 2 were inserted outside a transaction and 10 was committed. The row with 20 went
  // when its transaction was destroyed without a commit, so 3 remain.
  EXPECT_EQ(db().query("SELECT * FROM " + table)->row_count, 3u);
}

TEST_F(MySql, AConnectionKilledByTheServerIsReplaced) {
  // The open transaction keeps its own connection, so the query below runs on another one and
  // reports that one's id. KILL is then sent from the transaction, which must outlive its victim
  // to commit.
  auto tx = *db().transaction();
  auto id = db().query_one("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id && *id);
  const auto victim = (**id).values()[0]->get<std::uint64_t>();
  ASSERT_TRUE(tx->execute("KILL " + std::to_string(victim)));
  ASSERT_TRUE(tx->commit());
  // The dead connection must not surface as an error: the call has to succeed on its first try,
  // under a different connection id.
  auto again = db().query_one("SELECT CONNECTION_ID()");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE((**again).values()[0]->get<std::uint64_t>(), victim);
}

TEST_F(MySql, FailedConnectionsNameNoSecret) {
  auto refused = config;
  refused.port = 1;
  auto wrong = config;
  wrong.password = "wrong-Secret-9";
  auto require = config;
  require.ssl_mode = SslMode::Require;
  auto prefer = config;
  prefer.ssl_mode = SslMode::Prefer;
  // Creating the pool succeeds even with settings that cannot connect. The failure appears when
  // get_backend opens the connection.
  for (const auto& c : {refused, wrong, require}) {
    auto pool = *DatabasePool::create(c);
    auto h = pool.get_backend();
    ASSERT_FALSE(h);
    const std::string m = h.error().message();
    EXPECT_TRUE(m.starts_with("Configuration error: Failed to connect to MySQL: ")) << m;
    EXPECT_EQ(m.find("wrong-Secret-9"), std::string::npos) << m;
    // This needs a configured password that is not empty, since find returns 0 for an empty
    // string.
    EXPECT_EQ(m.find(config.password), std::string::npos) << m;
  }
  auto pool = *DatabasePool::create(prefer);  // the server offers no TLS: plain text
  auto h = pool.get_backend();
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_TRUE(*h->backend().ping());
}

}  // namespace
}  // namespace zorv::database

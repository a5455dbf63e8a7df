// The SQLite backend through the pool: conversions, parameters, batches,
// transactions and the message texts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "zorv/database/pool.h"
#include "zorv/util/json.h"

namespace zorv::database {
namespace {

// Prints an SQL NULL as bare absent, which differs from the JSON null that an infinite number
// gives.
std::string text_of(const std::optional<Json>& v) { return v ? util::json_compact(*v) : "absent"; }

std::vector<std::string> texts(const DbRow& row) {
  std::vector<std::string> out;
  for (const auto& v : row.values()) out.push_back(text_of(v));
  return out;
}

class SqliteBackend : public ::testing::Test {
 protected:
  // The database is a file in the test's own temporary directory, so tests share no tables and
  // need no cleanup of their own.
  void SetUp() override {
    auto config = DatabaseConfig::sqlite();
    config.database = dir.path("t.db");
    pool.emplace(*DatabasePool::create(config));
    auto h = pool->get_backend();
    ASSERT_TRUE(h) << h.error().message();
    handle.emplace(std::move(*h));
  }
  DatabaseBackend& db() { return handle->backend(); }

  // Declared first and so destroyed last, after the handle and the pool that use the file in it.
  zorv::testing::TempDir dir;
  std::optional<DatabasePool> pool;
  std::optional<PooledConnection> handle;
};

TEST_F(SqliteBackend, StorageClassesBecomeJson) {
  // A column declared BOOLEAN has numeric affinity in SQLite, so 1 stays an integer and does not
  // become true. The REAL column turns the stored 3 into 3.0. The columns without a type keep what
  // they are given.
  ASSERT_TRUE(db().execute("CREATE TABLE v (a, b, c, d, e, f BOOLEAN, g REAL)"));
  ASSERT_TRUE(db().execute("INSERT INTO v VALUES (NULL, 7, 1.5, 'abc', x'01FF', 1, 3)"));
  // The edge values: an empty blob gives [] and an empty text gives "", so the two stay distinct.
  // 9e999 overflows to infinity, which JSON cannot hold, and becomes null. The bytes FF 61 are not
  // valid UTF-8, so that text falls back to a byte array.
  ASSERT_TRUE(db().execute("INSERT INTO v VALUES (x'', '', 9e999, CAST(x'FF61' AS TEXT), -1, 0, 2.5)"));
  auto r = db().query("SELECT * FROM v");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->rows->size(), 2u);
  EXPECT_EQ(r->row_count, 2u);
  // For a SELECT the affected count equals the number of rows read.
  EXPECT_EQ(r->affected_rows, 2u);
  EXPECT_FALSE(r->last_insert_id);
  EXPECT_EQ((*r->rows)[0].columns(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_EQ(texts((*r->rows)[0]),
            (std::vector<std::string>{"absent", "7", "1.5", "\"abc\"", "[1,255]", "1", "3.0"}));
  EXPECT_EQ(texts((*r->rows)[1]), (std::vector<std::string>{"[]", "\"\"", "null", "[255,97]", "-1", "0", "2.5"}));
}

TEST_F(SqliteBackend, ParametersBindAsText) {
  ASSERT_TRUE(db().execute("CREATE TABLE p (n INTEGER, t TEXT)"));
  ASSERT_TRUE(db().execute("INSERT INTO p VALUES (42, 'abc'), (7, 'say \"hi\" \\ ')"));
  // The INTEGER column makes SQLite convert the bound text, so 42 and "42" both match. An array is
  // bound as its JSON text, ["abc"] with brackets and quotes, and so does not equal abc. The last
  // two cases show that ?1 and $1 both name the first parameter.
  struct Case {
    const char* sql;
    Json param;
    std::size_t rows;
  } cases[] = {
      {"SELECT * FROM p WHERE n = ?", Json(42), 1},
      {"SELECT * FROM p WHERE n = ?", Json("42"), 1},
      {"SELECT * FROM p WHERE t = ?", Json("abc"), 1},
      {"SELECT * FROM p WHERE t = ?", Json::array({"abc"}), 0},
      {"SELECT * FROM p WHERE t = ?1", Json("say \"hi\" \\ "), 1},
      {"SELECT * FROM p WHERE t = $1", Json("abc"), 1},
  };
  for (const auto& c : cases) {
    auto r = db().query_with_params(c.sql, {c.param});
    ASSERT_TRUE(r) << c.sql << ": " << r.error().message();
    EXPECT_EQ(r->rows->size(), c.rows) << c.sql << " " << c.param.dump();
  }
}

TEST_F(SqliteBackend, EveryParameterArrivesAsItsText) {
  ASSERT_TRUE(db().execute("CREATE TABLE q (v)"));  // no affinity: the value is stored as bound
  // The third value is 2^64-1, beyond SQLite's signed 64-bit integers. As text it is kept exactly.
  const std::vector<Json> params = {Json(42),  Json(-7),   Json(std::uint64_t{18446744073709551615u}),
                                    Json(1.5), Json(true), Json("x y"),
                                    Json::array({1, "a"})};
  for (const auto& p : params) ASSERT_TRUE(db().execute_with_params("INSERT INTO q VALUES (?)", {p}));
  auto r = db().query("SELECT typeof(v), v FROM q ORDER BY rowid");
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> got;
  // Joins the storage class and the value, so that a number stored as an integer would show even
  // if its digits were right.
  for (const auto& row : *r->rows) got.push_back(texts(row)[0] + " " + texts(row)[1]);
  EXPECT_EQ(got, (std::vector<std::string>{"\"text\" \"42\"", "\"text\" \"-7\"",
                                           "\"text\" \"18446744073709551615\"", "\"text\" \"1.5\"",
                                           "\"text\" \"true\"", "\"text\" \"x y\"",
                                           "\"text\" \"[1,\\\"a\\\"]\""}));
}

TEST_F(SqliteBackend, NumberParametersKeepTheirOwnTexts) {
  // Each number's text lives until its statement is done: many at once, in
  // several statements of one text, and numbered placeholders taking one twice.
  std::string sql = "SELECT ?";
  Params many = {Json(0)};
  std::vector<std::string> expected = {"\"0\""};
  for (int i = 1; i < 40; ++i) {
    sql += ", ?";
    // Odd positions get negative numbers and even ones get numbers just below 2^64: i = 1 gives
    // -1000000007 and i = 2 gives 18446744073709551613. The texts all differ, so a buffer shared
    // between parameters would show up as a repeated value.
    many.push_back(i % 2 ? Json(-1000000007LL * i) : Json(std::uint64_t{18446744073709551615u} - i));
    expected.push_back("\"" + many.back().dump() + "\"");
  }
  // The second round sends the same text again and must give the same row, whether or not the
  // statement was kept from the first.
  for (int round = 0; round < 2; ++round) {
    auto r = db().query_with_params(sql, many);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(texts((*r->rows)[0]), expected);
  }
  ASSERT_TRUE(db().execute("CREATE TABLE m (a, b)"));
  // Both statements read the same parameter list from its start. The second swaps the two numbers,
  // so the rows are (12, -3) and (-3, 12), and the count adds up both inserts.
  auto n = db().execute_with_params("INSERT INTO m VALUES (?, ?); INSERT INTO m VALUES (?2, ?1)", {Json(12), Json(-3)});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2u);
  // Parameter 2 is used twice around parameter 1: 67, 5 and 67 join to 67567.
  auto r = db().query_with_params("SELECT a, b, ?2 || ?1 || ?2 FROM m ORDER BY rowid", {Json(5), Json(67)});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->rows->size(), 2u);
  EXPECT_EQ(texts((*r->rows)[0]), (std::vector<std::string>{"\"12\"", "\"-3\"", "\"67567\""}));
  EXPECT_EQ(texts((*r->rows)[1]), (std::vector<std::string>{"\"-3\"", "\"12\"", "\"67567\""}));
}

TEST_F(SqliteBackend, AKeptStatementReportsColumnsAddedLater) {
  ASSERT_TRUE(db().execute("CREATE TABLE s (a INTEGER)"));
  ASSERT_TRUE(db().execute("INSERT INTO s VALUES (1)"));
  auto before = db().query_with_params("SELECT * FROM s WHERE a = ?", {Json(1)});
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_EQ(before->row_count, 1u);
  EXPECT_EQ((*before->rows)[0].columns(), std::vector<std::string>{"a"});
  ASSERT_TRUE(db().execute("ALTER TABLE s ADD COLUMN b DEFAULT 2"));
  // This is the same text as before the ALTER, so a column list remembered from the first run
  // would miss b. The existing row takes the default 2 for the new column.
  auto after = db().query_with_params("SELECT * FROM s WHERE a = ?", {Json(1)});
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_EQ(after->row_count, 1u);
  EXPECT_EQ((*after->rows)[0].columns(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts((*after->rows)[0]), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ((*before->rows)[0].columns(), std::vector<std::string>{"a"});  // rows keep their own names
}

TEST_F(SqliteBackend, KeptStatementsReportColumnsRenamedOnAnotherConnection) {
  // The table and the view test different changes. Renaming a column of s leaves the count at 2,
  // so comparing counts alone would miss it, while v grows from one column to two.
  ASSERT_TRUE(db().execute("CREATE TABLE s (a, b); INSERT INTO s VALUES (1, 2); CREATE VIEW v AS SELECT a FROM s"));
  struct Case {
    const char* name;
    // Gives the three calls one signature, so the loop can run the same checks on each of them.
    std::function<Result<DbResult>(const std::string&)> run;
  } cases[] = {
      {"query", [&](const std::string& sql) { return db().query(sql); }},
      {"query_one",
       [&](const std::string& sql) -> Result<DbResult> {
         // A single row is wrapped in a result, and no row becomes an empty one, which the columns
         // helper reports as "no row".
         auto row = db().query_one(sql);
         if (!row) return fail(std::move(row.error()));
         std::vector<DbRow> rows;
         if (*row) rows.push_back(std::move(**row));
         return DbResult::from_rows(std::move(rows));
       }},
      {"query_with_params",
       [&](const std::string& sql) { return db().query_with_params(sql + " WHERE ? IS NOT NULL", {Json(1)}); }},
  };
  // Returns an error text or "no row" as if it were a column name, so the comparison fails with
  // the cause in view.
  auto columns = [](const Result<DbResult>& r) {
    if (!r) return std::vector<std::string>{r.error().message()};
    if (r->rows->empty()) return std::vector<std::string>{"no row"};
    return (*r->rows)[0].columns();
  };
  // The schema changes on a connection of another pool, on the same file.
  auto second = *DatabasePool::create(pool->config());
  auto other = second.get_backend();
  ASSERT_TRUE(other) << other.error().message();
  for (const auto& c : cases) {
    // The runs before the change give the backend a statement of exactly this text to keep.
    // Without them the later checks would prepare a new one and prove nothing.
    EXPECT_EQ(columns(c.run("SELECT * FROM s")), (std::vector<std::string>{"a", "b"})) << c.name;
    EXPECT_EQ(columns(c.run("SELECT * FROM v")), (std::vector<std::string>{"a"})) << c.name;
    // The view is dropped and created again because its column list has to change too: it now
    // selects b as q ahead of z.
    auto changed = other->backend().execute(
        "ALTER TABLE s RENAME COLUMN a TO z; DROP VIEW v; CREATE VIEW v AS SELECT b AS q, z FROM s");
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(columns(c.run("SELECT * FROM s")), (std::vector<std::string>{"z", "b"})) << c.name;
    EXPECT_EQ(columns(c.run("SELECT * FROM v")), (std::vector<std::string>{"q", "z"})) << c.name;
    // Puts the first schema back, since the next case begins by expecting a and b again.
    changed = other->backend().execute("ALTER TABLE s RENAME COLUMN z TO a; DROP VIEW v; CREATE VIEW v AS SELECT a FROM s");
    ASSERT_TRUE(changed) << changed.error().message();
  }
}

TEST_F(SqliteBackend, AStatementThatFailsMidwayStartsOverNextTime) {
  ASSERT_TRUE(db().execute("CREATE TABLE e (x); INSERT INTO e VALUES (1), (2), (3)"));
  // json('bad') is evaluated only for the row where x equals the parameter. The statement
  // therefore prepares without error and fails while it runs, with 2 on the second value, and with
  // 9 not at all.
  const std::string sql = "SELECT x, CASE WHEN x = CAST(? AS INTEGER) THEN json('bad') ELSE x END FROM e ORDER BY x";
  auto bad = db().query_with_params(sql, {Json(2)});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "SQLite query_with_params error: malformed JSON");
  auto good = db().query_with_params(sql, {Json(9)});
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->row_count, 3u);
  // An unbound parameter is NULL, and x = NULL is never true, so the faulty branch is not reached.
  // Had the 2 of the failed run remained, this would fail like the first call.
  auto unbound = db().query(sql);  // nothing of the failed run is left bound
  ASSERT_TRUE(unbound) << unbound.error().message();
  EXPECT_EQ(unbound->row_count, 3u);
  auto one = db().query_one(sql);
  ASSERT_TRUE(one && *one);
  // The row is the first one, with x = 1, so the statement began again and did not go on from
  // where it had stopped.
  EXPECT_EQ(texts(**one), (std::vector<std::string>{"1", "1"}));
}

TEST_F(SqliteBackend, NullParameterStoresNullAndMissingOnesReadAsNull) {
  ASSERT_TRUE(db().execute("CREATE TABLE p (n INTEGER, t TEXT)"));
  // Only a JSON null becomes SQL NULL. The boolean is bound as the text true, even though SQLite
  // has no boolean type of its own.
  auto n = db().execute_with_params("INSERT INTO p VALUES (?, ?)", {Json(nullptr), Json(true)});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1u);
  auto r = db().query("SELECT n, t FROM p");
  ASSERT_TRUE(r);
  EXPECT_EQ(texts((*r->rows)[0]), (std::vector<std::string>{"absent", "\"true\""}));

  // A list shorter than the placeholders is accepted and the rest read as NULL, while surplus
  // values, as in the next query, are ignored.
  auto one = db().query_with_params("SELECT ? AS a, ? AS b", {Json(1)});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(texts((*one->rows)[0]), (std::vector<std::string>{"\"1\"", "absent"}));
  auto three = db().query_with_params("SELECT ? AS a, ? AS b", {Json(1), Json(2), Json(3)});
  ASSERT_TRUE(three);
  EXPECT_EQ(texts((*three->rows)[0]), (std::vector<std::string>{"\"1\"", "\"2\""}));

  // A shorter list after a longer one: nothing of the earlier run is left bound.
  auto again = db().query_with_params("SELECT ? AS a, ? AS b", {Json(4)});
  ASSERT_TRUE(again);
  EXPECT_EQ(texts((*again->rows)[0]), (std::vector<std::string>{"\"4\"", "absent"}));
  auto none = db().query_with_params("SELECT ? AS a, ? AS b", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(texts((*none->rows)[0]), (std::vector<std::string>{"absent", "absent"}));

  // A named placeholder has no position in the list, so it is refused by name and not left to read
  // as NULL.
  auto named = db().query_with_params("SELECT :name", {Json(1)});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), "SQLite query_with_params error: named placeholders are not supported: :name");
}

TEST_F(SqliteBackend, ANumberPastEveryParameterLeavesItsPlaceholderUnbound) {
  // $ and a number of any length is one placeholder to SQLite; one too long
  // to read names no parameter, like one past the list. Nothing of such a
  // run stays bound for the next run of the kept statement.
  const std::string sql = "SELECT ?, $99999999999999999999999999, $0, $2";
  const std::string text(100, 'h');
  auto r = db().query_with_params(sql, {Json(text), Json(7)});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(texts((*r->rows)[0]), (std::vector<std::string>{"\"" + text + "\"", "absent", "absent", "\"7\""}));
  // No list is given this time, so the long text and the 7 of the run before must be gone from all
  // four columns.
  auto again = db().query(sql);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(texts((*again->rows)[0]), (std::vector<std::string>{"absent", "absent", "absent", "absent"}));
}

TEST_F(SqliteBackend, CountsQueryOneAndErrors) {
  ASSERT_TRUE(db().execute("CREATE TABLE c (x)"));
  EXPECT_EQ(*db().execute("INSERT INTO c VALUES (1), (2), (3)"), 3u);
  // Matching no row is a success with a count of 0.
  EXPECT_EQ(*db().execute("UPDATE c SET x = 0 WHERE x > 5"), 0u);
  EXPECT_EQ(*db().execute("UPDATE c SET x = x + 10 WHERE x >= 2"), 2u);
  // SQLite's own change counter keeps the value of the last write, here 2 from the UPDATE, so
  // execute must not pass it on for a SELECT.
  EXPECT_EQ(*db().execute("SELECT * FROM c"), 0u);
  auto first = db().query_one("SELECT x FROM c ORDER BY x");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(texts(**first), std::vector<std::string>{"1"});
  // Two levels: the outer result says that the query worked, and the inner optional is empty
  // because no row matched.
  auto none = db().query_one("SELECT x FROM c WHERE x < 0");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto empty = db().query("SELECT x FROM c WHERE x < 0");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->row_count, 0u);
  EXPECT_EQ(*db().ping(), true);

  // The calls run while the array is built, and the loop then only compares the stored results.
  struct Case {
    Result<std::uint64_t> got;
    const char* message;
  } cases[] = {
      {db().execute("SELECT * FROM missing"), "SQLite execute error: no such table: missing"},
      {db().execute_with_params("INSERT INTO missing VALUES (?)", {Json(1)}),
       "SQLite execute_with_params error: no such table: missing"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().kind(), ErrorKind::Other);
    EXPECT_EQ(c.got.error().message(), c.message);
  }
  // The message names the call that was used, so query and query_one differ in their prefix for
  // the same syntax error.
  EXPECT_EQ(db().query("SELEC").error().message(), "SQLite query error: near \"SELEC\": syntax error");
  EXPECT_EQ(db().query_one("SELEC").error().message(), "SQLite query_one error: near \"SELEC\": syntax error");
}

TEST_F(SqliteBackend, SeveralStatementsInOneText) {
  auto n = db().execute("CREATE TABLE m (x); INSERT INTO m VALUES (1); INSERT INTO m VALUES (2);");
  ASSERT_TRUE(n) << n.error().message();
  // The count is the sum over the statements, 0 for the CREATE and 1 for each INSERT, and the
  // closing semicolon adds nothing.
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(db().query("SELECT * FROM m")->row_count, 2u);
}

TEST_F(SqliteBackend, BatchStopsAtTheFailingSet) {
  ASSERT_TRUE(db().execute("CREATE TABLE b (x INTEGER UNIQUE)"));
  // With no parameter sets nothing is executed, and the result is an empty list, not an error.
  EXPECT_EQ(db().batch_execute("INSERT INTO b VALUES (?)", {})->size(), 0u);
  // The second set repeats the 1 and breaks the UNIQUE rule, which ends the batch before 3 is
  // tried. The first insert stays, so one row is found below.
  auto r = db().batch_execute("INSERT INTO b VALUES (?)", {{Json(1)}, {Json(1)}, {Json(3)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "SQLite execute_with_params error: UNIQUE constraint failed: b.x");
  auto rows = db().query("SELECT x FROM b");
  ASSERT_EQ(rows->row_count, 1u);
  auto q = db().batch_query("SELECT x FROM b WHERE x = ?", {{Json(1)}, {Json(2)}});
  ASSERT_TRUE(q);
  // There is one result for each set, in the order of the sets, and the set that matches nothing
  // keeps its place with 0 rows.
  ASSERT_EQ(q->size(), 2u);
  EXPECT_EQ((*q)[0].row_count, 1u);
  EXPECT_EQ((*q)[1].row_count, 0u);
}

TEST_F(SqliteBackend, TransactionStates) {
  ASSERT_TRUE(db().execute("CREATE TABLE t (x)"));
  const std::string closed = "SQLite transaction already closed";
  {
    auto tx = db().transaction();
    ASSERT_TRUE(tx) << tx.error().message();
    EXPECT_EQ(*(*tx)->execute("INSERT INTO t VALUES (1)"), 1u);
    EXPECT_EQ((*tx)->query("SELECT * FROM t")->row_count, 1u);
    // A statement that fails leaves the SQLite transaction open and its earlier insert intact, so
    // the commit below still keeps row 1.
    EXPECT_EQ((*tx)->execute("nonsense").error().message(), "SQLite transaction execute error: near \"nonsense\": syntax error");
    ASSERT_TRUE((*tx)->commit());
    EXPECT_EQ((*tx)->commit().error().message(), closed);
    EXPECT_EQ((*tx)->rollback().error().message(), closed);
    EXPECT_EQ((*tx)->close().error().message(), closed);
    EXPECT_EQ((*tx)->execute("SELECT 1").error().message(), closed);
    EXPECT_EQ((*tx)->query("SELECT 1").error().message(), closed);
  }
  {
    auto tx = db().transaction();
    ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (2)"));
    // The first close succeeds and ends the transaction, so the rollback after it finds nothing
    // open.
    ASSERT_TRUE((*tx)->close());  // rolls back
    EXPECT_EQ((*tx)->rollback().error().message(), closed);
  }
  {
    auto tx = db().transaction();
    ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (3)"));
  }  // dropped while open: rolled back
  // Of the three transactions only the first was committed, so 2 and 3 must be missing.
  auto rows = db().query("SELECT x FROM t");
  ASSERT_EQ(rows->row_count, 1u);
  EXPECT_EQ(texts((*rows->rows)[0]), std::vector<std::string>{"1"});
}

TEST_F(SqliteBackend, ConcurrentTransactionOperationsRunOneAtATime) {
  ASSERT_TRUE(db().execute("CREATE TABLE t (x)"));
  auto tx = db().transaction();
  ASSERT_TRUE(tx);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // An ASSERT in a thread's function ends only that function. The final count of 4 * 25 = 100
      // shows whether an insert was lost.
      for (int k = 0; k < 25; ++k) ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (" + std::to_string(i) + ")"));
    });
  // The threads use tx by reference, so they must have finished before it is committed.
  for (auto& t : threads) t.join();
  ASSERT_TRUE((*tx)->commit());
  EXPECT_EQ(db().query("SELECT * FROM t")->row_count, 100u);
}

TEST_F(SqliteBackend, CloseEndsTheBackend) {
  EXPECT_TRUE(db().is_connected());
  db().close();
  // Closing twice is allowed and the second call changes nothing.
  db().close();
  EXPECT_FALSE(db().is_connected());
  // The type does not depend on the connection, so it can still be read, while the calls below
  // return an error under their own prefix.
  EXPECT_EQ(db().database_type(), DatabaseType::SQLite);
  EXPECT_EQ(db().ping().error().message(), "SQLite ping error: the connection pool is closed");
  EXPECT_EQ(db().execute("SELECT 1").error().message(), "SQLite execute error: the connection pool is closed");
  EXPECT_EQ(db().transaction().error().message(),
            "SQLite transaction begin error: the connection pool is closed");
}

TEST(SqliteMemory, OneDatabasePerPoolForItsLifetime) {
  auto pool = *DatabasePool::create(DatabaseConfig::sqlite());
  {
    auto h = pool.get_backend();
    ASSERT_TRUE(h) << h.error().message();
    // The only handle goes back at the end of this scope. The table must survive the time when no
    // handle is out.
    ASSERT_TRUE(h->backend().execute("CREATE TABLE kept (x); INSERT INTO kept VALUES (5)"));
  }
  {
    // Holding both handles at once forces a second backend, as the ids confirm. Each of them sees
    // the table.
    auto a = pool.get_backend();
    auto b = pool.get_backend();  // a second backend, the same database
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->connection_id(), b->connection_id());
    EXPECT_EQ(b->query("SELECT x FROM kept")->row_count, 1u);
    EXPECT_EQ(a->query("SELECT x FROM kept")->row_count, 1u);
  }
  // A second pool made from the same default configuration gets a database of its own, without the
  // table.
  auto other = *DatabasePool::create(DatabaseConfig::sqlite());
  auto h = other.get_backend();
  EXPECT_EQ(h->query("SELECT x FROM kept").error().message(), "SQLite query error: no such table: kept");
}

// One in-memory database locks per table and a conflict does not wait by
// itself: every call still succeeds, each row written once.
TEST(SqliteMemory, ThreadsSharingTheDatabaseAllSucceed) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  struct Case {
    const char* name;
    bool backend_each;  // else one backend for every thread
  } cases[] = {{"one backend", false}, {"a backend per thread", true}};
  for (const auto& c : cases) {
    auto pool = *DatabasePool::create(DatabaseConfig::sqlite());
    // Taken before the threads start and kept until the end: in the first case the threads work on
    // it, and in both it makes the table and reads the totals.
    auto shared = pool.get_backend();
    ASSERT_TRUE(shared) << shared.error().message();
    ASSERT_TRUE(shared->backend().execute("CREATE TABLE c (thread INTEGER, n INTEGER)"));
    // Guards failures, which the threads fill. Messages are gathered there and compared once after
    // the join, so one report shows them all with thread and round.
    std::mutex mu;
    std::vector<std::string> failures;
    auto failed = [&](int t, int k, const std::string& what) {
      std::lock_guard lock(mu);
      failures.push_back(std::to_string(t) + "/" + std::to_string(k) + ": " + what);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Keeps the thread's own connection until the thread ends. It stays empty when the threads
        // share one backend.
        std::optional<PooledConnection> own;
        if (c.backend_each) {
          auto h = pool.get_backend();
          // Round -1 marks a failure before the first round.
          if (!h) return failed(t, -1, h.error().message());
          own.emplace(std::move(*h));
        }
        DatabaseBackend& db = own ? own->backend() : shared->backend();
        const std::string me = std::to_string(t);
        for (int k = 0; k < kRounds; ++k) {
          auto n = db.execute_with_params("INSERT INTO c VALUES (?, ?)", {Json(t), Json(k)});
          // A call that succeeds with a count other than 1 is a failure as well, since a silent
          // second write is what the test looks for.
          if (!n || *n != 1) failed(t, k, n ? "inserted " + std::to_string(*n) : n.error().message());
          auto r = db.query_with_params("SELECT n FROM c WHERE thread = ? AND n = ?", {Json(t), Json(k)});
          if (!r || r->row_count != 1) failed(t, k, r ? "read " + std::to_string(r->row_count) : r.error().message());
          auto one = db.query_one("SELECT count(*) FROM c");
          if (!one || !*one) failed(t, k, one ? "no count" : one.error().message());
          // Several statements: a later one that meets a lock runs once, after the earlier.
          auto both = db.execute("INSERT INTO c VALUES (" + me + ", -1); DELETE FROM c WHERE thread = " + me +
                                 " AND n = -1");
          // One inserted marker and one deleted marker make 2. If the insert ran again after a
          // lock, the delete would remove two rows and the count would be higher.
          if (!both || *both != 2) failed(t, k, both ? "changed " + std::to_string(*both) : both.error().message());
          // True for rounds 0, 10, 20, 30, 40 and 50, so each thread commits 6 transactions.
          if (k % 10 == 0) {
            auto tx = db.transaction();
            if (!tx) {
              failed(t, k, tx.error().message());
              continue;
            }
            // Adding 1000 keeps these values apart from the plain rounds 0 to 59, so each row of a
            // thread stays unique.
            auto in = (*tx)->execute("INSERT INTO c VALUES (" + me + ", " + std::to_string(1000 + k) + ")");
            if (!in) failed(t, k, "in transaction: " + in.error().message());
            auto done = (*tx)->commit();
            if (!done) failed(t, k, "commit: " + done.error().message());
          }
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<std::string>{}) << c.name;
    // n is at most 1050, so thread * 10000 + n is different for each pair. Equal totals for n and
    // d mean that no row was written twice.
    auto total = shared->backend().query("SELECT count(*) AS n, count(DISTINCT thread * 10000 + n) AS d FROM c");
    ASSERT_TRUE(total) << total.error().message();
    // Each thread leaves 60 plain rows and 6 from transactions, so 8 * 66 = 528. The -1 markers
    // have been deleted again.
    const auto expected = std::to_string(kThreads * (kRounds + kRounds / 10));
    EXPECT_EQ(texts((*total->rows)[0]), (std::vector<std::string>{expected, expected})) << c.name;
  }
}

// Table w, and a transaction on `b` that has run `statement` and stays open.
std::unique_ptr<DatabaseTransaction> open_write(DatabaseBackend& b, const char* statement) {
  // The table is made before the transaction begins, so other connections already see w and meet a
  // lock on it, not a missing table. Failures are recorded with ADD_FAILURE and a null return,
  // since ASSERT cannot be used in a function that returns a value, and callers must check for
  // null.
  if (auto made = b.execute("CREATE TABLE w (x)"); !made) {
    ADD_FAILURE() << made.error().message();
    return nullptr;
  }
  auto tx = b.transaction();
  if (!tx) {
    ADD_FAILURE() << tx.error().message();
    return nullptr;
  }
  if (auto ran = (*tx)->execute(statement); !ran) {
    ADD_FAILURE() << statement << ": " << ran.error().message();
    return nullptr;
  }
  return std::move(*tx);
}

// A transaction open on another connection holds its tables: a write or a
// new statement waits until it ends.
TEST(SqliteMemory, ACallWaitsForATransactionOnAnotherConnection) {
  // In the second case the open CREATE TABLE holds the schema, so preparing a new statement has to
  // wait. In the third the temporary table is made at once and only the INSERT waits. Running the
  // whole text again would fail, because scratch would already exist.
  struct Case {
    const char* name;
    const char* in_transaction;
    const char* waiting;  // run while the transaction is open
    std::uint64_t affected;
  } cases[] = {
      {"a write waits for the table", "INSERT INTO w VALUES (1)", "INSERT INTO w VALUES (2)", 1},
      {"a new statement waits for the schema", "CREATE TABLE w2 (x)", "INSERT INTO w SELECT count(*) FROM w", 1},
      {"a later statement of several waits", "INSERT INTO w VALUES (1)",
       "CREATE TEMP TABLE scratch (x); INSERT INTO w VALUES (3)", 1},
  };
  for (const auto& c : cases) {
    auto pool = *DatabasePool::create(DatabaseConfig::sqlite());
    auto h = pool.get_backend();
    ASSERT_TRUE(h) << h.error().message();
    auto tx = open_write(h->backend(), c.in_transaction);
    ASSERT_TRUE(tx) << c.name;
    std::optional<Result<std::uint64_t>> waited;
    // A second thread is needed because the call blocks until the transaction ends, and this
    // thread is the one that ends it.
    std::thread other([&] { waited = h->backend().execute(c.waiting); });
    // Gives the other thread time to reach the lock. If it is slower than that, the call finds no
    // lock and the expected count is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(tx->commit()) << c.name;
    // waited is written by the other thread and may be read only after the join.
    other.join();
    ASSERT_TRUE(*waited) << c.name << ": " << (*waited).error().message();
    EXPECT_EQ(**waited, c.affected) << c.name;
  }
}

// The wait is bounded like a file database's busy timeout (5 s), then the
// conflict is the call's error.
TEST(SqliteMemory, ALockHeldPastTheWaitFailsTheCall) {
  auto pool = *DatabasePool::create(DatabaseConfig::sqlite());
  auto h = pool.get_backend();
  ASSERT_TRUE(h) << h.error().message();
  auto tx = open_write(h->backend(), "INSERT INTO w VALUES (1)");
  ASSERT_TRUE(tx);
  const auto start = std::chrono::steady_clock::now();
  // The transaction belongs to this same thread, so nothing can release the table during the call
  // and the full wait passes.
  auto n = h->backend().execute("INSERT INTO w VALUES (2)");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "SQLite execute error: database table is locked");
  // Slightly less than the 5 seconds, to leave room for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // The failed call did not harm the transaction that held the lock: it still commits, and its row
  // is the only one in the table.
  ASSERT_TRUE(tx->commit());
  auto rows = h->backend().query("SELECT x FROM w");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->row_count, 1u);
}

}  // namespace
}  // namespace zorv::database

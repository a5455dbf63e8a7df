// The table repository's five statements on every engine: they find, count
// and delete by `id`, and on a table without an `id` column they fail with
// the engine's own message and touch no row.
#include <gtest/gtest.h>


#include "database/server_config.h"
#include "support/temp_dir.h"
#include "zorv/database/orm/repository.h"
#include "zorv/database/pool.h"
#include "zorv/util/json.h"

namespace zorv::database {
namespace {

using orm::repository_statements;

// Turns success into "ok", so that a failed comparison prints the engine's message instead of a
// bare false.
template <class T>
std::string message_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// Gives the name that starts the backend's error messages. A type other than the first two counts
// as SQLite.
std::string word(DatabaseType t) {
  return t == DatabaseType::Postgres ? "PostgreSQL" : t == DatabaseType::MySQL ? "MySQL" : "SQLite";
}

// Reads the column named total from the first row. An error, an empty result and a missing or NULL
// column each return their own text, none of which can equal a number the callers expect.
std::string total(const PooledConnection& db, const std::string& sql) {
  auto row = db.query_one(sql);
  if (!row) return row.error().message();
  if (!*row) return "no row";
  // The first test is for a missing column, where find returns null, and the second for a column
  // whose value is SQL NULL.
  const auto* v = (*row)->find("total");
  return v && *v ? util::json_compact(**v) : "no total";
}

struct Engine {
  DatabaseType type;
  // A stem: the check appends _i and _n to it for its two tables.
  std::string table;
  std::string missing;  // the engine's text for a missing id column
};

// Creates `with_id` (id, name) holding ids 1, 2, 2 and `without_id` (name)
// holding two rows, runs the statements on both and checks both tables after.
void check_statements(const PooledConnection& db, const Engine& e) {
  const std::string with_id = e.table + "_i";
  const std::string without_id = e.table + "_n";
  const std::string id_type = e.type == DatabaseType::Postgres ? "integer" : "INTEGER";
  auto& b = db.backend();
  // Removes tables that an interrupted run may have left under the same names, as the CREATE
  // statements below would fail on them.
  for (const auto& t : {with_id, without_id}) ASSERT_EQ(message_of(b.execute("DROP TABLE IF EXISTS " + t)), "ok");
  ASSERT_EQ(message_of(b.execute("CREATE TABLE " + with_id + " (id " + id_type + ", name VARCHAR(20))")), "ok");
  // Id 2 appears twice, so the column has no key. This shows that find and remove act on each
  // matching row, not only on the first.
  ASSERT_EQ(message_of(b.execute("INSERT INTO " + with_id + " VALUES (1, 'a'), (2, 'b'), (2, 'c')")), "ok");
  ASSERT_EQ(message_of(b.execute("CREATE TABLE " + without_id + " (name VARCHAR(20))")), "ok");
  ASSERT_EQ(message_of(b.execute("INSERT INTO " + without_id + " VALUES ('id'), ('x')")), "ok");

  auto s = repository_statements(e.type, with_id);
  auto all = db.query(s.find_all);
  ASSERT_EQ(message_of(all), "ok");
  EXPECT_EQ(all->row_count, 3u);
  // The id is passed as text although the column is an integer, so the statements must make the
  // two comparable on each engine.
  auto two = db.query_with_params(s.find_by_id, {Json("2")});
  ASSERT_EQ(message_of(two), "ok");
  EXPECT_EQ(two->row_count, 2u);
  // Existence is told by the number of rows, one or none, and not by a boolean in the row.
  EXPECT_EQ(db.query_with_params(s.exists, {Json("1")})->row_count, 1u);
  EXPECT_EQ(db.query_with_params(s.exists, {Json("7")})->row_count, 0u);
  EXPECT_EQ(total(db, s.count), "3");
  // Removing id 2 takes both of its rows, which leaves 1 of the 3.
  ASSERT_EQ(message_of(db.execute_with_params(s.remove, {Json("2")})), "ok");
  EXPECT_EQ(total(db, s.count), "1");

  // Every parameter tried is one that a text literal 'id' would have
  // matched or missed: each must fail instead.
  auto n = repository_statements(e.type, without_id);
  const std::string& missing = e.missing;
  // SQLite by default reads a double-quoted name that matches no column as a text literal. Then
  // "id" = ? with the parameter id would be true for each row: find would return both and remove
  // would empty the table.
  for (const char* id : {"id", "x", "1"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(message_of(db.query_with_params(n.find_by_id, {Json(id)})),
              word(e.type) + " query_with_params error: " + missing);
    EXPECT_EQ(message_of(db.query_with_params(n.exists, {Json(id)})),
              word(e.type) + " query_with_params error: " + missing);
    EXPECT_EQ(message_of(db.execute_with_params(n.remove, {Json(id)})),
              word(e.type) + " execute_with_params error: " + missing);
  }
  // The failed removals left both rows in place.
  EXPECT_EQ(db.query(n.find_all)->row_count, 2u);
  EXPECT_EQ(total(db, n.count), "2");
  // An ASSERT that fails above returns before this point and leaves the tables behind.
  for (const auto& t : {with_id, without_id}) (void)b.execute("DROP TABLE " + t);
}

TEST(RepositoryStatements, SqliteFile) {
  zorv::testing::TempDir dir;
  auto config = DatabaseConfig::sqlite();
  config.database = dir.path("r.db");
  auto pool = *DatabasePool::create(config);
  auto h = pool.get_backend();
  ASSERT_TRUE(h) << h.error().message();
  // The ASSERTs in check_statements end only that function, so this call comes last and nothing
  // after it depends on its success.
  check_statements(*h, {DatabaseType::SQLite, "items", "no such column: id"});
}

TEST(RepositoryStatements, SqliteMemory) {
  // The default SQLite configuration names no file, so this repeats the check on an in-memory
  // database.
  auto pool = *DatabasePool::create(DatabaseConfig::sqlite());
  auto h = pool.get_backend();
  ASSERT_TRUE(h) << h.error().message();
  check_statements(*h, {DatabaseType::SQLite, "items", "no such column: id"});
}

TEST(RepositoryStatements, Postgres) {
  // Comes before server_config, which reads the same group of variables and parses the port as a
  // number.
  ZORV_REQUIRE_SERVER(host, "ZORV_TEST_PG_HOST");
  auto pool = *DatabasePool::create(testing::server_config(DatabaseType::Postgres, "ZORV_TEST_PG_"));
  auto h = pool.get_backend();
  ASSERT_TRUE(h) << h.error().message();
  // The server is shared between runs, so the table needs a random name, where the SQLite tests
  // can use a fixed one.
  check_statements(*h, {DatabaseType::Postgres, testing::unique_table("zorv_repo"),
                        "column \"id\" does not exist (SQLSTATE 42703)"});
}

TEST(RepositoryStatements, MySql) {
  ZORV_REQUIRE_SERVER(host, "ZORV_TEST_MYSQL_HOST");
  auto pool = *DatabasePool::create(testing::server_config(DatabaseType::MySQL, "ZORV_TEST_MYSQL_"));
  auto h = pool.get_backend();
  ASSERT_TRUE(h) << h.error().message();
  // The number, the SQLSTATE and the clause name are the server's own wording, compared in full,
  // so a server that phrases this differently fails the test.
  check_statements(*h, {DatabaseType::MySQL, testing::unique_table("zorv_repo"),
                        "1054 (42S22): Unknown column 'id' in 'WHERE'"});
}

}  // namespace
}  // namespace zorv::database

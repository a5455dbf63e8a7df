// The pool, its backends and transactions across fork(): what the child
// inherited refuses to serve and sends nothing when it goes, the child's
// pool connects anew, and the parent's transaction and session are untouched.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/server_config.h"
#include "support/forking.h"
#include "zorv/database/pool.h"
#include "zorv/util/json.h"

namespace zorv::database {
namespace {

constexpr const char* kInherited =
    "the connection was opened by the parent process before fork(); use the pool again in this process";

using ::zorv::testing::in_child;

struct Engine {
  const char* name;
  DatabaseType type;
  const char* prefix;  // of the server's variables; null for SQLite
  const char* text_type;
  const char* session_sql;  // the session's id; null where there is none
  bool memory = false;      // SQLite ":memory:": each process writes its own copy
};

class ForkedPool : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    const Engine& e = GetParam();
    if (e.prefix) {
      const std::string host_var = std::string(e.prefix) + "HOST";
      if (::zorv::testing::server_env(host_var.c_str()).empty()) {
        if (::zorv::testing::in_ci()) GTEST_FAIL() << host_var << " is not set";
        GTEST_SKIP() << host_var << " is not set";
      }
      config = testing::server_config(e.type, e.prefix);
    } else {
      config = DatabaseConfig::sqlite();
      if (e.memory) {
        config.database = ":memory:";
      } else {
        file = std::filesystem::temp_directory_path() / (testing::unique_table("zorv_fork") + ".db");
        config.database = file.string();
      }
    }
    config.max_connections = 1;
    pool.emplace(*DatabasePool::create(config));
    table = testing::unique_table("zorv_fork");
    auto h = pool->get_backend();
    ASSERT_TRUE(h) << h.error().message();
    ASSERT_TRUE(h->backend().execute("CREATE TABLE " + table + " (id INT PRIMARY KEY, who " + e.text_type + ")"));
  }
  void TearDown() override {
    if (pool) {
      if (auto h = pool->get_backend()) (void)h->backend().execute("DROP TABLE IF EXISTS " + table);
    }
    if (!file.empty()) std::filesystem::remove(file);
  }
  std::optional<PooledConnection> take() {
    auto got = pool->get_backend();
    if (!got) {
      ADD_FAILURE() << got.error().message();
      return std::nullopt;
    }
    return std::move(*got);
  }
  std::string session(DatabaseBackend& db) {
    auto r = db.query(GetParam().session_sql);
    return r ? util::json_compact(*(*r->rows)[0].values()[0]) : r.error().message();
  }

  DatabaseConfig config;
  std::optional<DatabasePool> pool;
  std::string table;
  std::filesystem::path file;
};

// A child that drops the transaction it inherited must not roll back the
// parent's: the parent's commit keeps its row.
TEST_P(ForkedPool, ATransactionOpenAtTheForkIsTheParentsToCommit) {
  auto h = take();
  ASSERT_TRUE(h);
  auto tx = h->backend().transaction();
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->execute("INSERT INTO " + table + " VALUES (1, 'parent')"));

  const int code = in_child([&] {
    const std::string word = std::string(GetParam().name) + " ";
    auto refused = (*tx)->execute("INSERT INTO " + table + " VALUES (2, 'child')");
    if (refused || refused.error().message() != word + "transaction execute error: " + kInherited) return 1;
    tx->reset();  // dropped: no ROLLBACK may reach the parent's session
    auto query = h->backend().query("SELECT 1");
    if (query || query.error().message() != word + "query error: " + kInherited) return 2;
    if (auto again = h->backend().transaction(); again) return 3;
    h.reset();
    return 0;
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE((*tx)->commit());
  auto rows = h->backend().query("SELECT who FROM " + table);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->rows->size(), 1u);
  EXPECT_EQ(util::json_compact(*(*rows->rows)[0].values()[0]), "\"parent\"");
}

// The child's pool connects anew, even with the only permit and connection
// in the parent's hands at the fork; the parent's session outlives the child.
// An in-memory database is the child's own copy from the fork on: the child
// finds the parent's table, and what it writes stays in the child.
TEST_P(ForkedPool, TheChildsPoolConnectsAnewAndTheParentsSessionStays) {
  std::string before;
  if (GetParam().session_sql) {
    auto idle = take();
    ASSERT_TRUE(idle);
    before = session(idle->backend());
  }
  auto held = take();  // checked out at the fork
  ASSERT_TRUE(held);
  const int code = in_child([&] {
    held.reset();
    auto mine = pool->get_backend();
    if (!mine) return 1;
    if (!mine->backend().execute("INSERT INTO " + table + " VALUES (2, 'child')")) return 2;
    if (GetParam().session_sql && session(mine->backend()) == before) return 3;
    if (pool->status() != "Pool status - Active: 1, Idle: 0, Total: 2, Queries: " +
                             std::to_string(pool->counters().queries) + ", Errors: 0")
      return 4;
    return 0;
  });
  ASSERT_EQ(code, 0);
  auto rows = held->backend().query("SELECT who FROM " + table);
  ASSERT_TRUE(rows) << rows.error().message();
  if (GetParam().memory) {
    EXPECT_EQ(rows->rows->size(), 0u);
    return;
  }
  ASSERT_EQ(rows->rows->size(), 1u);
  EXPECT_EQ(util::json_compact(*(*rows->rows)[0].values()[0]), "\"child\"");
  if (GetParam().session_sql) {
    EXPECT_EQ(session(held->backend()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ForkedPool,
    ::testing::Values(Engine{"PostgreSQL", DatabaseType::Postgres, "ZORV_TEST_PG_", "text", "SELECT pg_backend_pid()"},
                      Engine{"MySQL", DatabaseType::MySQL, "ZORV_TEST_MYSQL_", "VARCHAR(10)", "SELECT CONNECTION_ID()"},
                      Engine{"SQLite", DatabaseType::SQLite, nullptr, "TEXT", nullptr},
                      Engine{"SQLite", DatabaseType::SQLite, nullptr, "TEXT", nullptr, true}),
    [](const auto& info) {
      return std::string(info.param.type == DatabaseType::Postgres ? "Postgres"
                         : info.param.type == DatabaseType::MySQL  ? "MySQL"
                         : info.param.memory                       ? "SQLiteMemory"
                                                                   : "SQLite");
    });

}  // namespace
}  // namespace zorv::database

// One insert and one select by key on an SQLite file in /dev/shm (tmpfs),
// autocommit in WAL mode, the same SQL on both sides. Ours takes a handle from the
// database pool, runs both statements through its backend and drops the
// handle, as one request would. The anchor is the sqlite3 C API with the two
// statements prepared once, the key bound as an integer and the row read
// into a struct.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zorv/database/pool.h"

namespace {

using zorv::database::Json;
using zorv::database::DatabaseConfig;
using zorv::database::DatabasePool;

// WAL is kept in the file, so both sides commit the same way; without it the
// journal file's creation and removal per commit would swamp the pair.
constexpr const char* kCreate = "PRAGMA journal_mode = WAL; CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)";
constexpr const char* kInsert = "INSERT INTO items (id, name) VALUES (?, ?)";
constexpr const char* kSelect = "SELECT id, name FROM items WHERE id = ?";

// The benchmark's files, removed at exit.
struct ShmDir {
  std::filesystem::path path = std::filesystem::path("/dev/shm") / ("zorv-bench-db-" + std::to_string(::getpid()));
  ~ShmDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string fresh_file(const char* stem) {
  static ShmDir shm;
  static int n = 0;
  const auto& dir = shm.path;
  std::filesystem::create_directories(dir);
  auto path = dir / (std::string(stem) + std::to_string(n++) + ".db");
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-journal");
  return path.string();
}

void BM_InsertSelectZorv(benchmark::State& state) {
  auto config = DatabaseConfig::sqlite();
  config.database = fresh_file("zorv");
  auto pool = *DatabasePool::create(config);
  if (auto h = pool.get_backend(); !h || !h->backend().execute(kCreate)) {
    state.SkipWithError("cannot create the table");
    return;
  }
  std::int64_t id = 0;
  for (auto _ : state) {
    ++id;
    auto h = pool.get_backend();
    auto n = h->execute_with_params(kInsert, {Json(id), Json("name")});
    auto r = h->query_with_params(kSelect, {Json(id)});
    if (!n || !r || r->row_count != 1) {
      state.SkipWithError("statement failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

struct Item {
  std::int64_t id;
  std::string name;
};

void BM_InsertSelectSqlite(benchmark::State& state) {
  // Opens the shared library the same way the engine does.
  auto config = DatabaseConfig::sqlite();
  auto pool = *DatabasePool::create(config);
  (void)pool.get_backend();
  const std::string path = fresh_file("anchor");
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &ins, nullptr);
  sqlite3_prepare_v3(db, kSelect, -1, SQLITE_PREPARE_PERSISTENT, &sel, nullptr);
  std::int64_t id = 0;
  for (auto _ : state) {
    ++id;
    sqlite3_bind_int64(ins, 1, id);
    sqlite3_bind_text(ins, 2, "name", 4, SQLITE_STATIC);
    int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    sqlite3_bind_int64(sel, 1, id);
    Item item{};
    if (sqlite3_step(sel) == SQLITE_ROW) {
      item.id = sqlite3_column_int64(sel, 0);
      item.name.assign(reinterpret_cast<const char*>(sqlite3_column_text(sel, 1)),
                       static_cast<std::size_t>(sqlite3_column_bytes(sel, 1)));
    }
    sqlite3_reset(sel);
    if (rc != SQLITE_DONE || item.id != id) {
      state.SkipWithError("statement failed");
      break;
    }
    benchmark::DoNotOptimize(item);
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close_v2(db);
}

BENCHMARK(BM_InsertSelectZorv)->Name("sqlite_insert_select/zorv")->UseRealTime();
BENCHMARK(BM_InsertSelectSqlite)->Name("sqlite_insert_select/anchor")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

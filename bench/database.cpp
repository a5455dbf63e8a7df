// One insert and one select by key on an SQLite file in /dev/shm (tmpfs),
// autocommit in WAL mode, the same SQL on both sides. Ours takes a handle from the
// database pool, runs both statements through its backend and drops the
// handle, as one request would. The anchor is the sqlite3 C API with the two
// statements prepared once, the key bound as an integer and the row read
// into a struct.
//
// sqlite_insert_select_vs_text_floor: ours again, against the same C API
// asked for exactly what our engine asks of SQLite: every parameter bound as
// TEXT (the engine's rule; SQLite then converts the key), the select stepped
// until it reports no more rows, the bindings cleared after each statement.
// Nothing is left for our side to drop there but the pool, the handle and
// the JSON of the parameters and rows: the least SQLite itself takes for
// our calls on this machine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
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

// `as_our_engine`: the binding and stepping of our engine (see the top).
void insert_select_sqlite(benchmark::State& state, bool as_our_engine) {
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
  char key[24];
  auto bind_key = [&](sqlite3_stmt* st) {
    if (!as_our_engine) return sqlite3_bind_int64(st, 1, id);
    auto end = std::to_chars(key, key + sizeof key, id).ptr;
    return sqlite3_bind_text(st, 1, key, static_cast<int>(end - key), SQLITE_STATIC);
  };
  for (auto _ : state) {
    ++id;
    bind_key(ins);
    sqlite3_bind_text(ins, 2, "name", 4, SQLITE_STATIC);
    int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    if (as_our_engine) sqlite3_clear_bindings(ins);
    bind_key(sel);
    Item item{};
    if (sqlite3_step(sel) == SQLITE_ROW) {
      item.id = sqlite3_column_int64(sel, 0);
      item.name.assign(reinterpret_cast<const char*>(sqlite3_column_text(sel, 1)),
                       static_cast<std::size_t>(sqlite3_column_bytes(sel, 1)));
      if (as_our_engine && sqlite3_step(sel) != SQLITE_DONE) rc = SQLITE_ERROR;
    }
    sqlite3_reset(sel);
    if (as_our_engine) sqlite3_clear_bindings(sel);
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

void BM_InsertSelectSqlite(benchmark::State& state) { insert_select_sqlite(state, false); }
void BM_InsertSelectTextFloor(benchmark::State& state) { insert_select_sqlite(state, true); }

BENCHMARK(BM_InsertSelectZorv)->Name("sqlite_insert_select/zorv")->UseRealTime();
BENCHMARK(BM_InsertSelectSqlite)->Name("sqlite_insert_select/anchor")->UseRealTime();
BENCHMARK(BM_InsertSelectZorv)->Name("sqlite_insert_select_vs_text_floor/zorv")->UseRealTime();
BENCHMARK(BM_InsertSelectTextFloor)->Name("sqlite_insert_select_vs_text_floor/anchor")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

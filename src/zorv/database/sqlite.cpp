// The SQLite engine: one sqlite3 handle per pooled connection, statements
// prepared once per connection and kept in a small LRU cache, every
// parameter bound as TEXT (NULL for JSON null). Calls run on the calling
// thread; a connection serves one lease at a time.
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <list>
#include <unordered_map>

#include "zorv/database/engines.h"
#include "zorv/database/impl/basic_backend.h"
#include "zorv/database/impl/sqlite_library.h"
#include "zorv/util/random.h"
#include "zorv/util/text.h"

namespace zorv::database {
namespace {

using impl::Fetch;
using impl::Outcome;

constexpr std::size_t kStatementCacheSize = 100;
constexpr int kBusyTimeoutMs = 5000;

Json byte_array(const unsigned char* p, int n) {
  Json arr = Json::array();
  arr.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) arr.push_back(static_cast<std::uint64_t>(p[i]));
  return arr;
}

// By the value's own storage class, never the declared column type.
std::optional<Json> convert_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Json(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(st, i);
      if (!std::isfinite(d)) return Json(nullptr);
      return Json(d);
    }
    case SQLITE_TEXT: {
      auto p = sqlite3_column_text(st, i);
      int n = sqlite3_column_bytes(st, i);
      std::string_view text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      if (util::is_valid_utf8(text)) return Json(std::string(text));
      return byte_array(p, n);
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
      return byte_array(p, sqlite3_column_bytes(st, i));
    }
    default:
      return std::nullopt;
  }
}

class SqliteConn {
 public:
  static constexpr const char* kWord = "SQLite";

  explicit SqliteConn(sqlite3* db) : db_(db) {}
  ~SqliteConn() {
    for (auto& [sql, st] : lru_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }

  std::expected<Outcome, std::string> run(std::string_view sql, const Params* params, Fetch fetch) {
    Outcome out;
    const auto before = sqlite3_total_changes64(db_);
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    sqlite3_stmt* st = cached(sql);
    const char* tail = end;
    if (!st) {
      auto first = prepare(p, end, &tail);
      if (!first) return std::unexpected(std::move(first.error()));
      st = *first;
      if (st && is_blank(tail, end)) {
        remember(sql, st);
        tail = end;
      } else if (st) {
        // Several statements: each is prepared after the one before has run
        // (a later one may name a table an earlier one creates).
        for (;;) {
          auto done = step_all(st, params, fetch, out);
          sqlite3_finalize(st);
          if (!done) return std::unexpected(std::move(done.error()));
          if (fetch == Fetch::First && !out.rows.empty()) break;
          p = tail;
          if (p >= end) break;
          auto next = prepare(p, end, &tail);
          if (!next) return std::unexpected(std::move(next.error()));
          st = *next;
          if (!st) break;
        }
        out.affected = static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
        return out;
      }
    }
    if (st) {
      auto done = step_all(st, params, fetch, out);
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    out.affected = static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
    return out;
  }

  std::expected<void, std::string> control(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : sqlite3_errmsg(db_);
      sqlite3_free(msg);
      return std::unexpected(std::move(text));
    }
    return {};
  }

  bool healthy() { return true; }
  bool broken() const { return sqlite3_get_autocommit(db_) == 0; }

 private:
  std::expected<void, std::string> bind(sqlite3_stmt* st, const Params& params) {
    const int n = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= n; ++i) {
      std::size_t index = static_cast<std::size_t>(i);
      if (const char* name = sqlite3_bind_parameter_name(st, i)) {
        // ?NNN and $NNN take the parameter of that number; names are refused.
        std::string_view rest(name + 1);
        bool numbered = !rest.empty() && (name[0] == '?' || name[0] == '$') &&
                        rest.find_first_not_of("0123456789") == std::string_view::npos;
        if (!numbered) return std::unexpected("named placeholders are not supported: " + std::string(name));
        index = std::stoul(std::string(rest));
      }
      if (index == 0 || index > params.size()) continue;  // unbound: reads as NULL
      const Json& v = params[index - 1];
      int rc;
      if (v.is_null()) {
        rc = sqlite3_bind_null(st, i);
      } else {
        std::string text = parameter_text(v);
        rc = sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    }
    return {};
  }

  std::expected<void, std::string> step_all(sqlite3_stmt* st, const Params* params, Fetch fetch, Outcome& out) {
    if (params) {
      auto bound = bind(st, *params);
      if (!bound) return bound;
    }
    ColumnNames names;
    const int ncols = sqlite3_column_count(st);
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db_)));
      if (fetch == Fetch::None) continue;
      if (!names) {
        auto list = std::make_shared<std::vector<std::string>>();
        list->reserve(static_cast<std::size_t>(ncols));
        for (int i = 0; i < ncols; ++i) {
          const char* n = sqlite3_column_name(st, i);
          list->emplace_back(n ? n : "");
        }
        names = std::move(list);
      }
      std::vector<std::optional<Json>> values;
      values.reserve(static_cast<std::size_t>(ncols));
      for (int i = 0; i < ncols; ++i) values.push_back(convert_value(st, i));
      out.rows.emplace_back(names, std::move(values));
      if (fetch == Fetch::First) return {};
    }
  }

  static bool is_blank(const char* p, const char* end) {
    for (; p < end; ++p)
      if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ';')) return false;
    return true;
  }

  // The first statement of [p, end) (null for white space or a comment alone).
  std::expected<sqlite3_stmt*, std::string> prepare(const char* p, const char* end, const char** tail) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db_, p, static_cast<int>(end - p), SQLITE_PREPARE_PERSISTENT, &st, tail);
    if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    if (!*tail) *tail = end;
    return st;
  }

  sqlite3_stmt* cached(std::string_view sql) {
    auto it = index_.find(std::string(sql));
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }

  void remember(std::string_view sql, sqlite3_stmt* st) {
    lru_.emplace_front(std::string(sql), st);
    index_[lru_.front().first] = lru_.begin();
    if (lru_.size() > kStatementCacheSize) {
      sqlite3_finalize(lru_.back().second);
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
  }

  sqlite3* db_;
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index_;
};

std::expected<sqlite3*, std::string> open_handle(const std::string& path, bool uri) {
  if (auto lib = impl::sqlite_library(); !lib) return std::unexpected(std::move(lib.error()));
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (uri) flags |= SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(text));
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

}  // namespace

OpenResult open_sqlite(const DatabaseConfig& config, QueryCounter counter, const std::string& path, bool uri) {
  auto connect = [path, uri]() -> std::expected<std::unique_ptr<SqliteConn>, std::string> {
    auto db = open_handle(path, uri);
    if (!db) return std::unexpected(std::move(db.error()));
    return std::make_unique<SqliteConn>(*db);
  };
  return impl::open_backend<SqliteConn>(DatabaseType::SQLite, config, std::move(counter), std::move(connect));
}

std::expected<SqliteMemoryDatabase, std::string> create_sqlite_memory_database() {
  static std::atomic<std::uint64_t> sequence{0};
  std::string uri = "file:zorv-memory-" + std::to_string(util::random_u64()) + "-" +
                    std::to_string(sequence.fetch_add(1)) + "?mode=memory&cache=shared";
  auto db = open_handle(uri, true);
  if (!db) return std::unexpected(std::move(db.error()));
  std::shared_ptr<void> keeper(*db, [](void* p) { sqlite3_close_v2(static_cast<sqlite3*>(p)); });
  return SqliteMemoryDatabase{std::move(keeper), std::move(uri)};
}

}  // namespace zorv::database

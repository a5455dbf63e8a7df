// The SQLite engine: one sqlite3 handle per pooled connection, statements
// prepared once per connection and kept in a small LRU cache, every
// parameter bound as TEXT (NULL for JSON null; a JSON string read in place). Calls run on the calling
// thread; a connection serves one lease at a time.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <list>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zorv/database/engines.h"
#include "zorv/database/impl/basic_backend.h"
#include "zorv/database/impl/sqlite_library.h"
#include "zorv/rt/process_fork.h"
#include "zorv/util/random.h"
#include "zorv/util/text.h"

namespace zorv::database {
namespace {

using impl::Fetch;
using impl::Outcome;

constexpr std::size_t kStatementCacheSize = 100;
constexpr int kBusyTimeoutMs = 5000;

// A shared in-memory database locks per table, and a conflict comes back at
// once as SQLITE_LOCKED, which the busy timeout does not cover: the statement
// is started again after a short pause, for as long as a file database
// would wait for its lock. One per call.
class LockWait {
 public:
  // True after a pause when `rc` is such a conflict and the call's time is
  // not up; false when the error stands.
  bool again(int rc) {
    using namespace std::chrono;
    if ((rc & 0xff) != SQLITE_LOCKED) return false;
    const auto now = steady_clock::now();
    if (pause_ == microseconds::zero()) {
      deadline_ = now + milliseconds(kBusyTimeoutMs);
      pause_ = microseconds(100);
    } else if (now >= deadline_) {
      return false;
    }
    std::this_thread::sleep_for(std::min<steady_clock::duration>(pause_, deadline_ - now));
    pause_ = std::min(pause_ * 2, microseconds(5000));
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::microseconds pause_{0};
};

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
  // In a child made by fork() the handle is left open and unfreed on
  // purpose: SQLite's locks belong to the parent, and closing (a rollback, a
  // journal or WAL clean-up) would write the parent's file as if it held them.
  ~SqliteConn() {
    if (stamp_.inherited()) return;
    for (auto& entry : lru_) sqlite3_finalize(entry.st);
    sqlite3_close_v2(db_);
  }

  std::expected<Outcome, std::string> run(std::string_view sql, const Params* params, Fetch fetch) {
    if (stamp_.inherited()) return std::unexpected(std::string(impl::kInheritedText));
    Outcome out;
    // Only a statement run for its count reports one.
    const bool count = fetch == Fetch::None;
    const auto before = count ? sqlite3_total_changes64(db_) : 0;
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    LockWait wait;
    Entry* entry = cached(sql);
    sqlite3_stmt* st = entry ? entry->st : nullptr;
    const char* tail = end;
    if (!st) {
      auto first = prepare(p, end, &tail, wait);
      if (!first) return std::unexpected(std::move(first.error()));
      st = *first;
      if (st && is_blank(tail, end)) {
        entry = remember(sql, st);
        tail = end;
      } else if (st) {
        // Several statements: each is prepared after the one before has run
        // (a later one may name a table an earlier one creates).
        for (;;) {
          auto done = step_all(st, nullptr, params, fetch, out, wait);
          sqlite3_finalize(st);
          if (!done) return std::unexpected(std::move(done.error()));
          if (fetch == Fetch::First && !out.rows.empty()) break;
          p = tail;
          if (p >= end) break;
          auto next = prepare(p, end, &tail, wait);
          if (!next) return std::unexpected(std::move(next.error()));
          st = *next;
          if (!st) break;
        }
        if (count) out.affected = static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
        return out;
      }
    }
    if (st) {
      auto done = step_all(st, entry, params, fetch, out, wait);
      sqlite3_reset(st);
      // The parameters and the number texts were bound in place.
      if (params) sqlite3_clear_bindings(st);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    if (count) out.affected = static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
    return out;
  }

  std::expected<void, std::string> control(const char* sql) {
    if (stamp_.inherited()) return std::unexpected(std::string(impl::kInheritedText));
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : sqlite3_errmsg(db_);
      sqlite3_free(msg);
      return std::unexpected(std::move(text));
    }
    return {};
  }

  bool healthy() { return !stamp_.inherited(); }
  bool broken() const { return stamp_.inherited() || sqlite3_get_autocommit(db_) == 0; }

 private:
  struct Placeholders {
    int count = -1;      // -1: not looked at yet
    bool plain = false;  // only bare `?`: no names to read per run
  };

  struct Entry {
    std::string sql;
    sqlite3_stmt* st;
    ColumnNames names;
    int names_prepared = -1;  // the engine's prepare count when `names` were read
    Placeholders placeholders;
  };

  // `kept`: the placeholders of a kept statement, found on its first run
  // (they come from its text, so a statement prepared again has the same).
  std::expected<void, std::string> bind(sqlite3_stmt* st, Placeholders* kept, const Params& params) {
    Placeholders found;
    Placeholders& layout = kept ? *kept : found;
    if (layout.count < 0) {
      layout.count = sqlite3_bind_parameter_count(st);
      layout.plain = true;
      for (int i = 1; i <= layout.count && layout.plain; ++i)
        layout.plain = sqlite3_bind_parameter_name(st, i) == nullptr;
    }
    const int n = layout.count;
    // Number texts are bound in place too; the buffer grows only here,
    // before any of it is bound.
    if (numbers_.size() < static_cast<std::size_t>(n)) numbers_.resize(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      std::size_t index = static_cast<std::size_t>(i);
      if (const char* name = layout.plain ? nullptr : sqlite3_bind_parameter_name(st, i)) {
        // ?NNN and $NNN take the parameter of that number; names are refused.
        std::string_view rest(name + 1);
        bool numbered = !rest.empty() && (name[0] == '?' || name[0] == '$') &&
                        rest.find_first_not_of("0123456789") == std::string_view::npos;
        if (!numbered) return std::unexpected("named placeholders are not supported: " + std::string(name));
        // A number too long to read names no parameter either: unbound.
        if (std::from_chars(rest.data(), rest.data() + rest.size(), index).ec != std::errc()) index = 0;
      }
      if (index == 0 || index > params.size()) continue;  // unbound: reads as NULL
      const Json& v = params[index - 1];
      int rc;
      if (v.is_null()) {
        rc = sqlite3_bind_null(st, i);
      } else if (v.is_string()) {
        // The parameter list outlives the statement's run (bindings are
        // cleared before run returns), so the engine may read it in place.
        const auto& text = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      } else if (v.is_number_integer()) {
        char* buf = numbers_[static_cast<std::size_t>(i - 1)].data();
        char* last = buf + kNumberText;
        auto end = v.is_number_unsigned() ? std::to_chars(buf, last, v.get<std::uint64_t>()).ptr
                                          : std::to_chars(buf, last, v.get<std::int64_t>()).ptr;
        rc = sqlite3_bind_text64(st, i, buf, static_cast<sqlite3_uint64>(end - buf), SQLITE_STATIC, SQLITE_UTF8);
      } else {
        std::string text = parameter_text(v);
        rc = sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    }
    return {};
  }

  // `kept`: the cache entry of a kept statement; its column names are
  // reused until the engine prepares it again (a schema change may alter them).
  std::expected<void, std::string> step_all(sqlite3_stmt* st, Entry* kept, const Params* params, Fetch fetch,
                                            Outcome& out, LockWait& wait) {
    if (params) {
      auto bound = bind(st, kept ? &kept->placeholders : nullptr, *params);
      if (!bound) return bound;
    }
    // Points at the entry's list, or at `own` for a statement not kept: each
    // row takes its one share.
    const ColumnNames* names = nullptr;
    ColumnNames own;
    int ncols = 0;
    const std::size_t first_row = out.rows.size();
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) {
        if (!wait.again(rc)) return std::unexpected(std::string(sqlite3_errmsg(db_)));
        // From its start, bindings kept; its rows so far are read again.
        sqlite3_reset(st);
        out.rows.erase(out.rows.begin() + static_cast<std::ptrdiff_t>(first_row), out.rows.end());
        names = nullptr;
        continue;
      }
      if (fetch == Fetch::None) continue;
      if (!names) {
        // Read after the first step: a statement the engine prepared again
        // after a schema change reports its new columns only then.
        const int prepared = kept ? sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0) : 0;
        if (kept && kept->names && kept->names_prepared == prepared) {
          names = &kept->names;
          ncols = static_cast<int>(kept->names->size());
        } else if (ncols = sqlite3_column_count(st); kept && same_names(kept->names, st, ncols)) {
          names = &kept->names;
          kept->names_prepared = prepared;
        } else {
          auto list = std::make_shared<std::vector<std::string>>();
          list->reserve(static_cast<std::size_t>(ncols));
          for (int i = 0; i < ncols; ++i) {
            const char* n = sqlite3_column_name(st, i);
            list->emplace_back(n ? n : "");
          }
          ColumnNames& slot = kept ? kept->names : own;
          slot = std::move(list);
          if (kept) kept->names_prepared = prepared;
          names = &slot;
        }
      }
      std::vector<std::optional<Json>> values;
      values.reserve(static_cast<std::size_t>(ncols));
      for (int i = 0; i < ncols; ++i) values.push_back(convert_value(st, i));
      out.rows.emplace_back(*names, std::move(values));
      if (fetch == Fetch::First) return {};
    }
  }

  static bool is_blank(const char* p, const char* end) {
    for (; p < end; ++p)
      if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ';')) return false;
    return true;
  }

  // The first statement of [p, end) (null for white space or a comment alone).
  std::expected<sqlite3_stmt*, std::string> prepare(const char* p, const char* end, const char** tail,
                                                     LockWait& wait) {
    sqlite3_stmt* st = nullptr;
    int rc;
    // The schema is locked while another connection changes it.
    while ((rc = sqlite3_prepare_v3(db_, p, static_cast<int>(end - p), SQLITE_PREPARE_PERSISTENT, &st, tail)) !=
               SQLITE_OK &&
           wait.again(rc)) {
    }
    if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    if (!*tail) *tail = end;
    return st;
  }

  Entry* cached(std::string_view sql) {
    // A request's few statements alternate: the two most recent are looked
    // at before the text is hashed.
    auto recent = lru_.begin();
    for (int k = 0; k < 2 && recent != lru_.end(); ++k, ++recent) {
      if (recent->sql == sql) {
        if (k) lru_.splice(lru_.begin(), lru_, recent);
        return &*recent;
      }
    }
    auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return &*it->second;
  }

  Entry* remember(std::string_view sql, sqlite3_stmt* st) {
    lru_.push_front(Entry{std::string(sql), st, nullptr, -1, {}});
    index_[lru_.front().sql] = lru_.begin();
    if (lru_.size() > kStatementCacheSize) {
      sqlite3_finalize(lru_.back().st);
      index_.erase(lru_.back().sql);
      lru_.pop_back();
    }
    return &lru_.front();
  }

  static bool same_names(const ColumnNames& names, sqlite3_stmt* st, int ncols) {
    if (!names || names->size() != static_cast<std::size_t>(ncols)) return false;
    for (int i = 0; i < ncols; ++i) {
      const char* n = sqlite3_column_name(st, i);
      if ((*names)[static_cast<std::size_t>(i)] != std::string_view(n ? n : "")) return false;
    }
    return true;
  }

  static constexpr std::size_t kNumberText = 24;  // the longest 64-bit integer and a sign

  sqlite3* db_;
  rt::ProcessStamp stamp_;
  // One per placeholder of the statement being run; valid until its
  // bindings are cleared.
  std::vector<std::array<char, kNumberText>> numbers_;
  std::list<Entry> lru_;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::list<Entry>::iterator, TextHash,
                     std::equal_to<>>
      index_;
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

/*
 * Defines SQLite's own function names as forwarders into a table of pointers taken from the shared
 * library. One macro list produces the table's members, the symbols to look up and the forwarders,
 * which keeps the three in step. A forwarder gets the table from sqlite_api(), which reads an
 * atomic pointer and goes to the loader while that pointer is still null. sqlite_library() uses
 * the same loader but returns a failure as a value, so it has to run first where the process must
 * survive a missing library.
 */
#include "zorv/database/impl/sqlite_library.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdarg>

#include "zorv/clients/lazy_forward.h"

// Every SQLite function the engine calls: return type, name, parameters,
// arguments. sqlite3_db_config is variadic and forwarded by hand below.
#define ZORV_SQLITE_FUNCTIONS(X)                                                                               \
  X(int, sqlite3_bind_null, (sqlite3_stmt * st, int i), (st, i))                                               \
  X(int, sqlite3_bind_parameter_count, (sqlite3_stmt * st), (st))                                              \
  X(const char*, sqlite3_bind_parameter_name, (sqlite3_stmt * st, int i), (st, i))                             \
  X(int, sqlite3_bind_text64,                                                                                  \
    (sqlite3_stmt * st, int i, const char* text, sqlite3_uint64 n, void (*destructor)(void*), unsigned char enc), \
    (st, i, text, n, destructor, enc))                                                                         \
  X(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))                                               \
  X(int, sqlite3_clear_bindings, (sqlite3_stmt * st), (st))                                                    \
  X(int, sqlite3_close_v2, (sqlite3 * db), (db))                                                               \
  X(const void*, sqlite3_column_blob, (sqlite3_stmt * st, int i), (st, i))                                     \
  X(int, sqlite3_column_bytes, (sqlite3_stmt * st, int i), (st, i))                                            \
  X(int, sqlite3_column_count, (sqlite3_stmt * st), (st))                                                      \
  X(double, sqlite3_column_double, (sqlite3_stmt * st, int i), (st, i))                                        \
  X(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * st, int i), (st, i))                                  \
  X(const char*, sqlite3_column_name, (sqlite3_stmt * st, int i), (st, i))                                     \
  X(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * st, int i), (st, i))                            \
  X(int, sqlite3_column_type, (sqlite3_stmt * st, int i), (st, i))                                             \
  X(const char*, sqlite3_errmsg, (sqlite3 * db), (db))                                                         \
  X(const char*, sqlite3_errstr, (int rc), (rc))                                                               \
  X(int, sqlite3_exec,                                                                                         \
    (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** errmsg),    \
    (db, sql, callback, arg, errmsg))                                                                          \
  X(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on))                                      \
  X(int, sqlite3_finalize, (sqlite3_stmt * st), (st))                                                          \
  X(void, sqlite3_free, (void* p), (p))                                                                        \
  X(int, sqlite3_get_autocommit, (sqlite3 * db), (db))                                                         \
  X(int, sqlite3_open_v2, (const char* name, sqlite3** db, int flags, const char* vfs), (name, db, flags, vfs)) \
  X(int, sqlite3_prepare_v3,                                                                                   \
    (sqlite3 * db, const char* sql, int n, unsigned int flags, sqlite3_stmt** st, const char** tail),          \
    (db, sql, n, flags, st, tail))                                                                             \
  X(int, sqlite3_reset, (sqlite3_stmt * st), (st))                                                             \
  X(int, sqlite3_step, (sqlite3_stmt * st), (st))                                                              \
  X(int, sqlite3_stmt_status, (sqlite3_stmt * st, int op, int reset), (st, op, reset))                         \
  X(sqlite3_int64, sqlite3_total_changes64, (sqlite3 * db), (db))

namespace zorv::database::impl {
namespace {

// Members carry the real function names, so one list entry serves as both member and symbol name.
// The variadic function is added by hand because the list needs fixed parameters and arguments.
struct SqliteApi {
  ZORV_SQLITE_FUNCTIONS(ZORV_LAZY_MEMBER)
  int (*sqlite3_db_config)(sqlite3*, int, ...);
};

// A local static is built on first use, whatever the order of static initialisation, and
// concurrent first callers wait for its construction. sqlite_library() and open_table() must share
// this one loader.
const clients::LazyLibrary<SqliteApi>& library() {
// The list passes four arguments to whatever macro it is given; a lookup entry needs just the
// name.
#define ZORV_SQLITE_ENTRY(ret, name, params, args) ZORV_LAZY_ENTRY(SqliteApi, name)
  static const clients::LazyLibrary<SqliteApi> lib(
      "libsqlite3", {"libsqlite3.so.0"},
      {ZORV_SQLITE_FUNCTIONS(ZORV_SQLITE_ENTRY) ZORV_LAZY_ENTRY(SqliteApi, sqlite3_db_config)});
#undef ZORV_SQLITE_ENTRY
  return lib;
}

// The table once open, so that a forwarded call costs one load before its
// jump (statements make a score of calls each).
constinit std::atomic<const SqliteApi*> opened_table{nullptr};

// The slow path, kept out of line so that the check inlined into each forwarder stays small.
// Threads that arrive together may each run it and store the table's address.
[[gnu::noinline]] const SqliteApi& open_table() {
  const SqliteApi& table = clients::lazy_table_or_abort(library());
  // Release here pairs with the acquire in sqlite_api(): a thread that sees the pointer also sees
  // the filled table behind it.
  opened_table.store(&table, std::memory_order_release);
  return table;
}

inline const SqliteApi& sqlite_api() {
  if (const SqliteApi* table = opened_table.load(std::memory_order_acquire)) [[likely]]
    return *table;
  return open_table();
}

}  // namespace

// Does not set opened_table, so the first forwarded call after a success here still goes through
// open_table() once.
std::expected<void, std::string> sqlite_library() { return clients::lazy_available(library()); }

}  // namespace zorv::database::impl

extern "C" {

// The table is fetched on each call rather than kept in the forwarder, so a forwarder works
// whichever function happens to be called first.
#define ZORV_SQLITE_FORWARD(ret, name, params, args) \
  ZORV_LAZY_FORWARD(zorv::database::impl::sqlite_api(), ret, name, params, args)
ZORV_SQLITE_FUNCTIONS(ZORV_SQLITE_FORWARD)
#undef ZORV_SQLITE_FORWARD

// The arguments each option takes, as SQLite documents them.
int sqlite3_db_config(sqlite3* db, int op, ...) {
  // C gives no way to pass `...` on to another variadic function, so each branch reads its
  // arguments by type and makes a fresh call. An option with a different argument list needs its
  // own branch, because reading an argument as the wrong type is undefined.
  const auto& sqlite = zorv::database::impl::sqlite_api();
  va_list ap;
  va_start(ap, op);
  int rc;
  if (op == SQLITE_DBCONFIG_MAINDBNAME) {
    const char* name = va_arg(ap, const char*);
    rc = sqlite.sqlite3_db_config(db, op, name);
  } else if (op == SQLITE_DBCONFIG_LOOKASIDE) {
    // Read into locals first: the order in which function arguments are evaluated is unspecified,
    // so va_arg calls placed inside the call could swap size and count.
    void* buffer = va_arg(ap, void*);
    int size = va_arg(ap, int);
    int count = va_arg(ap, int);
    rc = sqlite.sqlite3_db_config(db, op, buffer, size, count);
  } else {
    // The on/off options take this form: the new setting, then a pointer through which SQLite
    // reports the resulting one.
    int value = va_arg(ap, int);
    int* result = va_arg(ap, int*);
    rc = sqlite.sqlite3_db_config(db, op, value, result);
  }
  va_end(ap);
  return rc;
}

}  // extern "C"

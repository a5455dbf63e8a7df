// database/ — database access: the backend interface for PostgreSQL, MySQL and
// SQLite, the pool that makes them, rows and configuration; orm/ holds the
// query records and the table repository. Uses: base, util, rt, clients,
// config, log, app. Start reading at pool.h, then backend.h.
//
// DatabaseBackend and DatabaseTransaction — the one interface every database
// operation goes through, implemented for PostgreSQL, MySQL and SQLite.
//
// A backend owns a copy of its configuration and its driver connection pool
// (impl/connection_pool.h: 10 connections, 30 s acquire wait, idle 600 s,
// retired after 1800 s, tested before hand-out, waiters served in arrival
// order). Backends are created only by DatabasePool (pool.h) and shared
// through std::shared_ptr; every operation may run on any thread at once, each
// on a connection of its own. Calls block the calling thread; every wait for
// a server or a connection is bounded.
//
// Failures are Error::other with "<Engine> <operation> error: <driver text>",
// e.g. "SQLite query error: no such table: t"; a finished transaction answers
// "<Engine> transaction already closed". Driver texts never carry passwords.
//
// Parameters are JSON values, one per placeholder ($1.. on PostgreSQL, ? on
// MySQL and SQLite). PostgreSQL receives each as a jsonb document; MySQL and
// SQLite as text: a JSON string as its own characters, anything else as its
// compact JSON text. JSON null binds SQL NULL on every engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/database/config.h"
#include "zorv/database/row.h"

namespace zorv::database {

using Params = std::vector<Json>;

// One open transaction on one connection of its backend. Operations run one
// at a time (an internal lock); after commit, rollback or close every call
// fails with the already-closed text. Destroying an open transaction rolls it
// back before its connection serves anything else.
class DatabaseTransaction {
 public:
  virtual ~DatabaseTransaction() = default;
  // Rows affected; a failed statement leaves the transaction open.
  virtual Result<std::uint64_t> execute(std::string_view sql) = 0;
  virtual Result<DbResult> query(std::string_view sql) = 0;
  // Finishes the transaction whatever the outcome.
  virtual Status commit() = 0;
  virtual Status rollback() = 0;
  // The same as rollback().
  Status close() { return rollback(); }
};

class DatabaseBackend {
 public:
  virtual ~DatabaseBackend() = default;

  virtual DatabaseType database_type() const noexcept = 0;
  // Rows affected, as the engine reports them; any last insert id is dropped.
  virtual Result<std::uint64_t> execute(std::string_view sql) = 0;
  // All rows, converted; row_count == affected_rows == number of rows.
  virtual Result<DbResult> query(std::string_view sql) = 0;
  // The first row, or none when the statement yields no rows.
  virtual Result<std::optional<DbRow>> query_one(std::string_view sql) = 0;
  // Runs "SELECT 1"; true, or the ping error (never false).
  virtual Result<bool> ping() = 0;
  // True until close(); looks at no server.
  virtual bool is_connected() const noexcept = 0;
  // Closes the driver pool: idle connections at once, then waits for those in
  // use (open transactions included). Never fails; may be repeated.
  virtual void close() noexcept = 0;
  virtual Result<std::uint64_t> execute_with_params(std::string_view sql, const Params& params) = 0;
  virtual Result<DbResult> query_with_params(std::string_view sql, const Params& params) = 0;
  // Begins a transaction on a connection of its own.
  virtual Result<std::unique_ptr<DatabaseTransaction>> transaction() = 0;

  // execute_with_params for each set in order, no transaction around them;
  // the first failure ends the batch (earlier sets stay applied).
  Result<std::vector<std::uint64_t>> batch_execute(std::string_view sql, const std::vector<Params>& sets);
  Result<std::vector<DbResult>> batch_query(std::string_view sql, const std::vector<Params>& sets);
};

// Counts every statement the backends of one pool run (the pool's "Queries").
using QueryCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The text a MySQL or SQLite text parameter carries for `value`.
std::string parameter_text(const Json& value);

}  // namespace zorv::database

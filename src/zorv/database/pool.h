// DatabasePool — turns a DatabaseConfig into backends and reuses them.
//
// The pool opens no connection itself: each backend owns a driver pool
// (backend.h). get_backend hands out a PooledConnection: a backend resting in
// the idle set when a fresh one is there, else a new backend with its driver
// pool. Dropping the handle puts its backend back into the idle set. At most
// `max_connections` get_backend calls run at once (served in arrival order).
// An idle backend older than idle_timeout_secs or max_lifetime_secs is closed
// at the next get_backend.
//
// A pool value is copied, not shared: copies have their own configuration and
// share the idle set, the admission permits and the five counters. Any thread.
//
// Across fork(): a child starts with an empty idle set, all permits free and
// no active handle; its get_backend connects anew. What it inherited (idle
// backends, handles and transactions held at the fork) is never used, locked
// or closed towards the server there: each drops only the child's copies of
// its sockets, so the parent's sessions and calls go on undisturbed. Total,
// Queries and Errors keep counting from the parent's figures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zorv/database/backend.h"
#include "zorv/rt/process_fork.h"

namespace zorv::database {

class PooledConnection;

class DatabasePool {
 public:
  using Clock = std::chrono::steady_clock;

  // Fails with Config "max_connections must be at least 1" for 0. Connects
  // nowhere.
  static Result<DatabasePool> create(const DatabaseConfig& config);

  const DatabaseConfig& config() const noexcept { return config_; }

  // A backend for the configured engine. Fails with Config and one of
  // "Failed to connect to PostgreSQL: {}", "Failed to connect to MySQL: {}",
  // "Failed to connect to SQLite database: {}", "Unsupported database type";
  // each failure raises Errors. A host that is not a name or address (a URL
  // or password put in the wrong field) fails as "malformed host" before any
  // lookup, and a host name that did not resolve is not quoted back.
  Result<PooledConnection> get_backend() const;

  // "Pool status - Active: {}, Idle: {}, Total: {}, Queries: {}, Errors: {}".
  std::string status() const;

  struct Counters {
    std::uint64_t active, idle, total, queries, errors;
  };
  Counters counters() const noexcept;

  // Tests: the monotonic clock that ages idle backends.
  void set_clock_for_testing(std::function<Clock::time_point()> now) const;

 private:
  friend class PooledConnection;
  struct Shared;
  DatabasePool(DatabaseConfig config, std::shared_ptr<Shared> shared);
  static void give_back(Shared& shared, std::shared_ptr<DatabaseBackend> backend, std::uint32_t id) noexcept;

  DatabaseConfig config_;
  std::chrono::seconds idle_timeout_;
  std::chrono::seconds max_lifetime_;
  std::shared_ptr<Shared> shared_;
};

// The holder owns it; destroying it returns the backend to its pool's idle
// set (a closed backend is dropped instead). Move-only.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();

  DatabaseBackend& backend() const noexcept { return *backend_; }
  std::uint32_t connection_id() const noexcept { return connection_id_; }

  Result<DbResult> query(std::string_view sql) const { return backend_->query(sql); }
  Result<std::optional<DbRow>> query_one(std::string_view sql) const { return backend_->query_one(sql); }
  Result<std::uint64_t> execute_with_params(std::string_view sql, const Params& params) const {
    return backend_->execute_with_params(sql, params);
  }
  Result<DbResult> query_with_params(std::string_view sql, const Params& params) const {
    return backend_->query_with_params(sql, params);
  }

 private:
  friend class DatabasePool;
  // Holds the pool's shared parts only: a handle needs nothing else to give
  // its backend back.
  PooledConnection(std::shared_ptr<DatabaseBackend> backend, std::shared_ptr<DatabasePool::Shared> pool,
                   std::uint32_t id)
      : backend_(std::move(backend)), pool_(std::move(pool)), connection_id_(id) {}
  void release() noexcept;

  std::shared_ptr<DatabaseBackend> backend_;
  std::shared_ptr<DatabasePool::Shared> pool_;
  std::uint32_t connection_id_ = 0;
  rt::ProcessStamp stamp_;
};

}  // namespace zorv::database

// BasicBackend<Conn> — the engine-independent half of every backend: borrowing
// a connection per operation, the message texts, the statement counter, the
// batches and the transaction state machine. An engine supplies only its
// connection type (postgres.cpp, mysql.cpp, sqlite.cpp):
//
//   struct Conn {
//     static constexpr const char* kWord = "SQLite";   // the engine in messages
//     std::expected<Outcome, std::string> run(std::string_view sql, const Params* params, Fetch fetch);
//     std::expected<void, std::string> control(const char* sql);  // BEGIN, COMMIT, ROLLBACK
//     bool healthy();         // before hand-out
//     bool broken() const;    // dead, or still inside a transaction: not reused
//   };
//
// Across fork(): a connection, backend or transaction made in the parent
// refuses every operation in the child (kInheritedText) without touching its
// socket or its locks, and going away there sends nothing to the server: the
// pool (pool.h) gives the child backends of its own.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zorv/database/backend.h"
#include "zorv/database/impl/connection_pool.h"
#include "zorv/rt/process_fork.h"
#include "zorv/util/saturating.h"

namespace zorv::database::impl {

enum class Fetch { None, All, First };

struct Outcome {
  std::uint64_t affected = 0;
  std::vector<DbRow> rows;
};

template <class Conn>
Error engine_error(std::string_view operation, std::string_view driver_text) {
  std::string text = Conn::kWord;
  text += ' ';
  text += operation;
  text += " error: ";
  text += driver_text;
  return Error::other(std::move(text));
}

template <class Conn>
class BasicTransaction final : public DatabaseTransaction {
 public:
  using Lease = typename ConnectionPool<Conn>::Lease;
  BasicTransaction(Lease lease, QueryCounter counter) : lease_(std::move(lease)), counter_(std::move(counter)) {}
  ~BasicTransaction() override {
    // The parent's transaction: a ROLLBACK from here would end it.
    if (stamp_.inherited()) {
      if (lease_) lease_->forsake();
      return;
    }
    std::lock_guard lock(mu_);
    // Rolled back here, before the connection returns to its pool; a
    // connection that is still inside a transaction is not reused.
    if (lease_) (void)(*lease_)->control("ROLLBACK");
  }

  Result<std::uint64_t> execute(std::string_view sql) override {
    if (stamp_.inherited()) return fail(engine_error<Conn>("transaction execute", kInheritedText));
    std::lock_guard lock(mu_);
    if (!lease_) return fail(closed());
    util::saturating_increment(*counter_);
    auto out = (*lease_)->run(sql, nullptr, Fetch::None);
    if (!out) return fail(engine_error<Conn>("transaction execute", out.error()));
    return out->affected;
  }
  Result<DbResult> query(std::string_view sql) override {
    if (stamp_.inherited()) return fail(engine_error<Conn>("transaction query", kInheritedText));
    std::lock_guard lock(mu_);
    if (!lease_) return fail(closed());
    util::saturating_increment(*counter_);
    auto out = (*lease_)->run(sql, nullptr, Fetch::All);
    if (!out) return fail(engine_error<Conn>("transaction query", out.error()));
    return DbResult::from_rows(std::move(out->rows));
  }
  Status commit() override { return finish("COMMIT", "transaction commit"); }
  Status rollback() override { return finish("ROLLBACK", "transaction rollback"); }

 private:
  static Error closed() { return Error::other(std::string(Conn::kWord) + " transaction already closed"); }

  Status finish(const char* statement, std::string_view operation) {
    if (stamp_.inherited()) return fail(engine_error<Conn>(operation, kInheritedText));
    std::lock_guard lock(mu_);
    if (!lease_) return fail(closed());
    // Taken out first: the transaction is finished whatever the outcome.
    Lease lease = std::move(*lease_);
    lease_.reset();
    auto done = lease->control(statement);
    if (!done) {
      (void)lease->control("ROLLBACK");
      return fail(engine_error<Conn>(operation, done.error()));
    }
    return {};
  }

  rt::ProcessStamp stamp_;
  std::mutex mu_;
  std::optional<Lease> lease_;
  QueryCounter counter_;
};

template <class Conn>
class BasicBackend final : public DatabaseBackend {
 public:
  BasicBackend(DatabaseType type, DatabaseConfig config, std::shared_ptr<ConnectionPool<Conn>> pool,
               QueryCounter counter)
      : type_(type), config_(std::move(config)), pool_(std::move(pool)), counter_(std::move(counter)) {}
  ~BasicBackend() override {
    if (!stamp_.inherited()) return;
    pool_->abandon();
    leave_in_child(std::move(pool_));
  }

  DatabaseType database_type() const noexcept override { return type_; }

  Result<std::uint64_t> execute(std::string_view sql) override {
    auto out = run("execute", sql, nullptr, Fetch::None);
    if (!out) return fail(std::move(out.error()));
    return out->affected;
  }
  Result<DbResult> query(std::string_view sql) override {
    auto out = run("query", sql, nullptr, Fetch::All);
    if (!out) return fail(std::move(out.error()));
    return DbResult::from_rows(std::move(out->rows));
  }
  Result<std::optional<DbRow>> query_one(std::string_view sql) override {
    auto out = run("query_one", sql, nullptr, Fetch::First);
    if (!out) return fail(std::move(out.error()));
    if (out->rows.empty()) return std::optional<DbRow>{};
    return std::optional<DbRow>(std::move(out->rows.front()));
  }
  Result<bool> ping() override {
    auto out = run("ping", "SELECT 1", nullptr, Fetch::First);
    if (!out) return fail(std::move(out.error()));
    if (out->rows.empty()) return fail(engine_error<Conn>("ping", "no row returned"));
    return true;
  }
  // False in a child for a backend made in the parent: it serves nothing there.
  bool is_connected() const noexcept override { return !stamp_.inherited() && !pool_->is_closed(); }
  // In a child, returns at once: the connections in use are the parent's.
  void close() noexcept override {
    if (!stamp_.inherited()) pool_->close();
  }
  Result<std::uint64_t> execute_with_params(std::string_view sql, const Params& params) override {
    auto out = run("execute_with_params", sql, &params, Fetch::None);
    if (!out) return fail(std::move(out.error()));
    return out->affected;
  }
  Result<DbResult> query_with_params(std::string_view sql, const Params& params) override {
    auto out = run("query_with_params", sql, &params, Fetch::All);
    if (!out) return fail(std::move(out.error()));
    return DbResult::from_rows(std::move(out->rows));
  }
  Result<std::unique_ptr<DatabaseTransaction>> transaction() override {
    if (stamp_.inherited()) return fail(engine_error<Conn>("transaction begin", kInheritedText));
    auto lease = pool_->acquire();
    if (!lease) return fail(engine_error<Conn>("transaction begin", lease.error()));
    auto begun = (*lease)->control("BEGIN");
    if (!begun) return fail(engine_error<Conn>("transaction begin", begun.error()));
    return std::unique_ptr<DatabaseTransaction>(new BasicTransaction<Conn>(std::move(*lease), counter_));
  }

  const DatabaseConfig& config() const noexcept { return config_; }
  const std::shared_ptr<ConnectionPool<Conn>>& driver_pool() const noexcept { return pool_; }

 private:
  Result<Outcome> run(std::string_view operation, std::string_view sql, const Params* params, Fetch fetch) {
    if (stamp_.inherited()) return fail(engine_error<Conn>(operation, kInheritedText));
    auto lease = pool_->borrow();  // this backend holds the pool meanwhile
    if (!lease) return fail(engine_error<Conn>(operation, lease.error()));
    util::saturating_increment(*counter_);
    auto out = (*lease)->run(sql, params, fetch);
    if (!out) return fail(engine_error<Conn>(operation, out.error()));
    return std::move(*out);
  }

  DatabaseType type_;
  DatabaseConfig config_;
  std::shared_ptr<ConnectionPool<Conn>> pool_;
  QueryCounter counter_;
  rt::ProcessStamp stamp_;
};

// A backend over a new driver pool, once its first connection is open; the
// connector's text on failure.
template <class Conn>
std::expected<std::shared_ptr<DatabaseBackend>, std::string> open_backend(
    DatabaseType type, const DatabaseConfig& config, QueryCounter counter,
    typename ConnectionPool<Conn>::Connector connect, const PoolSettings& settings = {}) {
  auto pool = ConnectionPool<Conn>::create(std::move(connect), settings);
  {
    auto first = pool->acquire();
    if (!first) return std::unexpected(std::move(first.error()));
  }
  return std::make_shared<BasicBackend<Conn>>(type, config, std::move(pool), std::move(counter));
}

}  // namespace zorv::database::impl

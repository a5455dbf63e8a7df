#include "zorv/database/pool.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "zorv/database/engines.h"
#include "zorv/rt/process_fork.h"
#include "zorv/rt/semaphore.h"
#include "zorv/util/saturating.h"

namespace zorv::database {

// What each process keeps for itself: a child made by fork() starts with no
// idle backend (those it inherited speak on the parent's sockets), all
// permits free and unlocked locks, whatever the parent's threads held then.
struct ProcessPart {
  explicit ProcessPart(std::size_t max) : max(max), permits(max) {}

  std::unique_ptr<ProcessPart> remake() const {
    auto fresh = std::make_unique<ProcessPart>(max);
    std::unique_lock lock(mu, std::try_to_lock);
    if (lock.owns_lock()) {
      fresh->now = now;
      // The child's copy of the in-memory database: the parent's data as of
      // the fork, written from then on by the child alone.
      fresh->memory = memory;
    }
    return fresh;
  }

  // Drops the idle backends, which close only the child's copies of their
  // sockets, unless a thread of the parent held the lock at the fork.
  void abandon() noexcept {
    std::unique_lock lock(mu, std::try_to_lock);
    if (lock.owns_lock()) idle.clear();
  }

  struct IdleEntry {
    std::uint32_t id;
    std::shared_ptr<DatabaseBackend> backend;
    DatabasePool::Clock::time_point idle_since;
  };
  const std::size_t max;
  mutable std::mutex mu;
  // Ascending connection ids; a vector, so a hand-out and a give-back
  // allocate nothing once it has grown.
  std::vector<IdleEntry> idle;
  std::function<DatabasePool::Clock::time_point()> now = [] { return impl::coarse_now(); };  // ages in seconds
  // The shared in-memory SQLite database, made on first use, kept for the pool's life.
  std::optional<SqliteMemoryDatabase> memory;
  rt::Semaphore permits;
  std::atomic<std::uint64_t> idle_count{0};
  std::atomic<std::uint64_t> active_count{0};
};

struct DatabasePool::Shared {
  explicit Shared(std::size_t permits) : local(std::make_unique<ProcessPart>(permits)) {}

  rt::PerProcess<ProcessPart> local;
  std::atomic<std::uint64_t> next_connection_id{0};
  std::atomic<std::uint64_t> total_count{0};
  QueryCounter query_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> error_count{0};
};

DatabasePool::DatabasePool(DatabaseConfig config, std::shared_ptr<Shared> shared)
    : config_(std::move(config)),
      idle_timeout_(std::chrono::seconds(static_cast<std::int64_t>(
          std::min<std::uint64_t>(config_.idle_timeout_secs, std::uint64_t{1} << 40)))),
      max_lifetime_(std::chrono::seconds(static_cast<std::int64_t>(
          std::min<std::uint64_t>(config_.max_lifetime_secs, std::uint64_t{1} << 40)))),
      shared_(std::move(shared)) {}

Result<DatabasePool> DatabasePool::create(const DatabaseConfig& config) {
  // A pool without permits would make every get_backend wait for ever.
  if (config.max_connections == 0) return fail(Error::config("max_connections must be at least 1"));
  return DatabasePool(config, std::make_shared<Shared>(config.max_connections));
}

Result<PooledConnection> DatabasePool::get_backend() const {
  auto& s = *shared_;
  auto& p = s.local.get();
  auto permit = p.permits.acquire();
  if (!permit) return fail(Error::config("the pool is closed"));

  // Evict stale idle backends, then take the first fresh one.
  std::vector<std::shared_ptr<DatabaseBackend>> evicted;
  std::optional<std::pair<std::uint32_t, std::shared_ptr<DatabaseBackend>>> chosen;
  {
    // With a limit of 0 s nothing that rested is fresh, even when the coarse
    // clock has not ticked since its give-back.
    const bool zero_limit = idle_timeout_ == std::chrono::seconds(0) || max_lifetime_ == std::chrono::seconds(0);
    std::lock_guard lock(p.mu);
    const auto now = p.now();
    auto it = p.idle.begin();
    for (; it != p.idle.end(); ++it) {
      auto age = now > it->idle_since ? now - it->idle_since : Clock::duration::zero();
      if (zero_limit || age > idle_timeout_ || age > max_lifetime_) {
        evicted.push_back(std::move(it->backend));
        p.idle_count.fetch_sub(1);
        continue;
      }
      chosen.emplace(it->id, std::move(it->backend));
      p.idle_count.fetch_sub(1);
      p.active_count.fetch_add(1);
      ++it;
      break;
    }
    p.idle.erase(p.idle.begin(), it);  // the evicted ones and the chosen one
  }
  for (auto& b : evicted) b->close();
  evicted.clear();

  if (chosen) return PooledConnection(std::move(chosen->second), shared_, chosen->first);

  auto failed = [&](std::string text) -> Result<PooledConnection> {
    util::saturating_increment(s.error_count);
    return fail(Error::config(std::move(text)));
  };
  OpenResult opened = std::unexpected(std::string());
  switch (config_.database_type) {
    case DatabaseType::Postgres:
      opened = open_postgres(config_, s.query_count);
      if (!opened) return failed("Failed to connect to PostgreSQL: " + opened.error());
      break;
    case DatabaseType::MySQL:
      opened = open_mysql(config_, s.query_count);
      if (!opened) return failed("Failed to connect to MySQL: " + opened.error());
      break;
    case DatabaseType::SQLite: {
      if (config_.database == ":memory:") {
        std::string uri;
        {
          std::lock_guard lock(p.mu);
          if (!p.memory) {
            auto made = create_sqlite_memory_database();
            if (!made) {
              util::saturating_increment(s.error_count);
              return fail(Error::config("Failed to connect to SQLite database: " + made.error()));
            }
            p.memory = std::move(*made);
          }
          uri = p.memory->uri;
        }
        opened = open_sqlite(config_, s.query_count, uri, true);
      } else {
        opened = open_sqlite(config_, s.query_count, config_.database, false);
      }
      if (!opened) return failed("Failed to connect to SQLite database: " + opened.error());
      break;
    }
    default:
      return failed("Unsupported database type");
  }
  const auto id = static_cast<std::uint32_t>(s.next_connection_id.fetch_add(1));
  util::saturating_increment(s.total_count);
  p.active_count.fetch_add(1);
  return PooledConnection(std::move(*opened), shared_, id);
}

void DatabasePool::give_back(Shared& s, std::shared_ptr<DatabaseBackend> backend, std::uint32_t id) noexcept {
  auto& p = s.local.get();
  p.active_count.fetch_sub(1);
  if (!backend->is_connected()) return;  // closed: nothing to reuse
  std::lock_guard lock(p.mu);
  auto at = std::lower_bound(p.idle.begin(), p.idle.end(), id,
                             [](const ProcessPart::IdleEntry& e, std::uint32_t key) { return e.id < key; });
  if (at != p.idle.end() && at->id == id) {
    *at = ProcessPart::IdleEntry{id, std::move(backend), p.now()};
    return;
  }
  p.idle.insert(at, ProcessPart::IdleEntry{id, std::move(backend), p.now()});
  p.idle_count.fetch_add(1);
}

std::string DatabasePool::status() const {
  auto c = counters();
  return "Pool status - Active: " + std::to_string(c.active) + ", Idle: " + std::to_string(c.idle) +
         ", Total: " + std::to_string(c.total) + ", Queries: " + std::to_string(c.queries) +
         ", Errors: " + std::to_string(c.errors);
}

DatabasePool::Counters DatabasePool::counters() const noexcept {
  auto& s = *shared_;
  auto& p = s.local.get();
  return {p.active_count.load(), p.idle_count.load(), s.total_count.load(), s.query_count->load(),
          s.error_count.load()};
}

void DatabasePool::set_clock_for_testing(std::function<Clock::time_point()> now) const {
  auto& p = shared_->local.get();
  std::lock_guard lock(p.mu);
  p.now = std::move(now);
}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    release();
    backend_ = std::move(o.backend_);
    pool_ = std::move(o.pool_);
    connection_id_ = o.connection_id_;
    stamp_ = o.stamp_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() noexcept {
  // A handle a child inherited belongs to the parent's count and idle set;
  // its backend goes (sending nothing: backend.h).
  if (backend_ && pool_ && !stamp_.inherited()) DatabasePool::give_back(*pool_, std::move(backend_), connection_id_);
  backend_.reset();
  pool_.reset();
}

}  // namespace zorv::database

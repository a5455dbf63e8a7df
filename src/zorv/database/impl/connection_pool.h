// ConnectionPool<Conn> — the driver-level pool inside each backend.
//
// Up to 10 connections, opened on demand (none kept open at start); a borrow
// waits at most 30 s and waiters are served in arrival order; an idle
// connection is closed after 600 s and any connection retired after 1800 s;
// an idle connection is tested (`healthy`) before it is handed out, so one
// the server dropped is replaced instead of failing the caller. A lease gives
// its connection back when destroyed, unless the connection reports itself
// broken. close() refuses new borrows, closes the idle connections and waits
// for those in use. Any thread.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv::database::impl {

struct PoolSettings {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  // The longest a connection waits on its server within one call (connect,
  // send, result); past it the connection is closed and the call fails.
  std::chrono::milliseconds server_timeout{30'000};
};

// The monotonic clock as of the kernel's last tick (a few milliseconds
// behind): the ages a pool keeps are counted in seconds, and this reading
// costs a seventh of a full one, taken on every hand-out and give-back.
inline std::chrono::steady_clock::time_point coarse_now() noexcept {
  timespec ts;
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                      std::chrono::nanoseconds(ts.tv_nsec)));
}

inline constexpr const char* kPoolClosedText = "the connection pool is closed";
inline constexpr const char* kPoolTimeoutText = "timed out waiting for a free connection";
// A connection, backend or transaction used in a child made by fork(): it
// speaks on the parent's socket, so it refuses instead.
inline constexpr const char* kInheritedText =
    "the connection was opened by the parent process before fork(); use the pool again in this process";

// Keeps `value` alive for the rest of the process: what a child inherited may
// be locked or in use by threads that exist only in the parent.
template <class T>
void leave_in_child(T&& value) noexcept {
  (void)new std::decay_t<T>(std::forward<T>(value));
}

// Conn must offer `bool healthy()` (cheap, no round trip where possible) and
// `bool broken() const` (the connection cannot serve again).
template <class Conn>
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool<Conn>> {
 public:
  using Connector = std::function<std::expected<std::unique_ptr<Conn>, std::string>()>;
  using Clock = std::chrono::steady_clock;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept
        : pool_(std::exchange(o.pool_, nullptr)),
          keep_(std::move(o.keep_)),
          conn_(std::move(o.conn_)),
          created_(o.created_) {}
    Lease& operator=(Lease&& o) noexcept {
      if (this != &o) {
        give_back();
        pool_ = std::exchange(o.pool_, nullptr);
        keep_ = std::move(o.keep_);
        conn_ = std::move(o.conn_);
        created_ = o.created_;
      }
      return *this;
    }
    ~Lease() { give_back(); }
    Conn* operator->() const noexcept { return conn_.get(); }
    Conn& operator*() const noexcept { return *conn_; }
    explicit operator bool() const noexcept { return conn_ != nullptr; }
    // In a child made by fork(): drops the connection (its destructor only
    // closes the child's copy of the socket) without giving it back to the
    // inherited pool, whose lock a thread of the parent may hold.
    void forsake() noexcept {
      conn_.reset();
      pool_ = nullptr;
      if (keep_) leave_in_child(std::move(keep_));
    }

   private:
    friend class ConnectionPool;
    Lease(ConnectionPool* pool, std::shared_ptr<ConnectionPool> keep, std::unique_ptr<Conn> conn,
          Clock::time_point created)
        : pool_(pool), keep_(std::move(keep)), conn_(std::move(conn)), created_(created) {}
    void give_back() noexcept {
      if (pool_ && conn_) pool_->put_back(std::move(conn_), created_);
      pool_ = nullptr;
      keep_.reset();
    }
    ConnectionPool* pool_ = nullptr;
    std::shared_ptr<ConnectionPool> keep_;  // empty for a borrow
    std::unique_ptr<Conn> conn_;
    Clock::time_point created_{};
  };

  static std::shared_ptr<ConnectionPool> create(Connector connect, PoolSettings settings = {}) {
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(connect), settings));
  }
  ~ConnectionPool() = default;

  // A connection, or the driver's text: a connect failure, kPoolTimeoutText,
  // kPoolClosedText. The lease keeps the pool alive.
  std::expected<Lease, std::string> acquire() { return lease(true); }

  // The same, for a call that ends while its caller still holds the pool:
  // the lease holds no share of it.
  std::expected<Lease, std::string> borrow() { return lease(false); }

  bool is_closed() const { return closed_.load(std::memory_order_acquire); }

  // Marks the pool closed, closes the idle connections, waits for the rest.
  void close() {
    std::vector<Idle> idle;
    std::unique_lock lock(mu_);
    closed_.store(true, std::memory_order_release);
    idle.swap(idle_);
    open_ -= idle.size();
    cv_.notify_all();
    lock.unlock();
    idle.clear();
    lock.lock();
    cv_.wait(lock, [&] { return open_ == 0; });
  }

  // In a child made by fork(), on a pool inherited from the parent: drops the
  // idle connections (each closes only the child's copy of its socket),
  // unless a thread of the parent held the lock at the fork. Nothing waits.
  void abandon() noexcept {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    std::vector<Idle> idle;
    idle.swap(idle_);
    idle.clear();
  }

  // Connections open now (idle and in use).
  std::size_t open_count() const {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point created;
    Clock::time_point idle_since;
  };

  ConnectionPool(Connector connect, PoolSettings settings)
      : connect_(std::move(connect)),
        settings_(settings),
        zero_limit_(settings.idle_timeout <= std::chrono::seconds(0) ||
                    settings.max_lifetime <= std::chrono::seconds(0)) {}

  Lease make_lease(bool share, std::unique_ptr<Conn> conn, Clock::time_point created) {
    return Lease(this, share ? this->shared_from_this() : nullptr, std::move(conn), created);
  }

  std::expected<Lease, std::string> lease(bool share) {
    const auto now = coarse_now();
    if (now.time_since_epoch().count() >= next_sweep_.load(std::memory_order_relaxed)) retire_expired(now);
    std::unique_lock lock(mu_);
    // The common case: nobody queued and an idle connection at hand.
    while (!closed_ && waiting_.empty() && !idle_.empty()) {
      Idle entry = take_idle();
      lock.unlock();
      if (usable(entry, now)) return make_lease(share, std::move(entry.conn), entry.created);
      entry.conn.reset();  // closes it, outside the lock
      lock.lock();
      --open_;
      cv_.notify_all();
    }
    const auto deadline = Clock::now() + settings_.acquire_timeout;
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    auto leave_queue = [&] {
      std::erase(waiting_, ticket);
      cv_.notify_all();
    };
    for (;;) {
      if (closed_) {
        leave_queue();
        return std::unexpected(std::string(kPoolClosedText));
      }
      if (waiting_.front() == ticket) {
        if (!idle_.empty()) {
          Idle entry = take_idle();
          leave_queue();
          lock.unlock();
          if (!usable(entry, coarse_now())) {
            entry.conn.reset();  // closes it, outside the lock
            lock.lock();
            --open_;
            waiting_.push_front(ticket);  // keep our place
            cv_.notify_all();
            continue;
          }
          return make_lease(share, std::move(entry.conn), entry.created);
        }
        if (open_ < settings_.max_connections) {
          ++open_;
          leave_queue();
          lock.unlock();
          auto conn = connect_();
          if (!conn) {
            lock.lock();
            --open_;
            cv_.notify_all();
            return std::unexpected(std::move(conn.error()));
          }
          return make_lease(share, std::move(*conn), coarse_now());
        }
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
        leave_queue();
        return std::unexpected(std::string(kPoolTimeoutText));
      }
    }
  }

  // The most recently returned one: its statements are warm. Under mu_.
  Idle take_idle() {
    Idle entry = std::move(idle_.back());
    idle_.pop_back();
    return entry;
  }

  bool usable(Idle& entry, Clock::time_point now) { return !stale(entry, now) && entry.conn->healthy(); }

  // Past its idle time or lifetime. With a limit of 0 s nothing that rested
  // is fresh, even when the coarse clock has not ticked since its give-back.
  bool stale(const Idle& e, Clock::time_point now) const {
    return zero_limit_ || now - e.idle_since > settings_.idle_timeout || now - e.created > settings_.max_lifetime;
  }

  // Closes idle connections past their idle time or lifetime (outside the
  // lock); looks at most once a second, as a connection about to be handed
  // out is checked then anyway.
  void retire_expired(Clock::time_point now) {
    std::vector<Idle> expired;
    {
      std::lock_guard lock(mu_);
      if (now.time_since_epoch().count() < next_sweep_.load(std::memory_order_relaxed)) return;
      next_sweep_.store((now + std::chrono::seconds(1)).time_since_epoch().count(), std::memory_order_relaxed);
      std::size_t kept = 0;  // the rest keep their order (oldest first)
      for (std::size_t i = 0; i < idle_.size(); ++i) {
        Idle& e = idle_[i];
        if (stale(e, now)) {
          expired.push_back(std::move(e));
        } else {
          if (i != kept) idle_[kept] = std::move(e);
          ++kept;
        }
      }
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(kept), idle_.end());
    }
    if (expired.empty()) return;
    const std::size_t n = expired.size();
    expired.clear();
    std::lock_guard lock(mu_);
    open_ -= n;
    cv_.notify_all();
  }

  void put_back(std::unique_ptr<Conn> conn, Clock::time_point created) noexcept {
    std::unique_lock lock(mu_);
    if (closed_ || conn->broken()) {
      lock.unlock();
      conn.reset();
      lock.lock();
      --open_;
    } else {
      idle_.push_back(Idle{std::move(conn), created, coarse_now()});  // most recent last: handed out first
    }
    // The only waiters: borrowers in the queue, and close() once closed_ is set.
    if (!waiting_.empty() || closed_) cv_.notify_all();
  }

  Connector connect_;
  PoolSettings settings_;
  const bool zero_limit_;  // idle_timeout or max_lifetime is 0 s
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Oldest first; a vector, so a hand-out and a give-back allocate nothing.
  std::vector<Idle> idle_;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
  // The clock's count when the next sweep is due; read before taking mu_,
  // written under it.
  std::atomic<Clock::rep> next_sweep_{std::numeric_limits<Clock::rep>::min()};
  std::size_t open_ = 0;
  // Written under mu_; read without it by is_closed.
  std::atomic<bool> closed_{false};
};

}  // namespace zorv::database::impl

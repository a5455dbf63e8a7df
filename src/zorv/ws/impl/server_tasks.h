// Private to ws/: the state shared by a server and its tasks, and the tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "zorv/rt/fair_rw_lock.h"
#include "zorv/ws/records.h"
#include "zorv/ws/session_manager.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace boost::asio {
class io_context;
}

namespace zorv::ws::impl {

// Outlives the Server object while a task still runs: each task holds it.
struct ServerShared {
  ServerShared(ServerConfig c) : config(std::move(c)), manager(std::make_shared<SessionManager>(config.max_connections)) {}

  const ServerConfig config;
  std::shared_ptr<SessionManager> manager;
  rt::FairRwLock<ServerStats> stats;
  std::atomic<bool> running{false};

  // Live tasks (accept loops, handshakes, readers, session tasks, sweep).
  std::mutex tasks_mu;
  std::condition_variable tasks_cv;
  std::size_t tasks = 0;

  // Every connection from its accept to the end of its session task, with
  // the executor it runs on, so that stop reaches the ones the map does not
  // list (handshakes under way, refused or replaced sessions).
  struct LiveConnection {
    std::weak_ptr<Connection> connection;
    boost::asio::any_io_executor executor;
  };
  std::mutex connections_mu;
  std::list<LiveConnection> connections;

  void update(const std::function<void(ServerStats&)>& change) {
    auto st = stats.write();
    change(*st);
  }
};

// Counts one live task for the owner's stop() to wait on. Made where the
// task is spawned and moved into it, so that a task spawned but not yet
// started counts too.
class TaskToken {
 public:
  explicit TaskToken(std::shared_ptr<ServerShared> s) : s_(std::move(s)) {
    std::lock_guard l(s_->tasks_mu);
    ++s_->tasks;
  }
  ~TaskToken() {
    if (!s_) return;
    std::lock_guard l(s_->tasks_mu);
    if (--s_->tasks == 0) s_->tasks_cv.notify_all();
  }
  TaskToken(TaskToken&&) noexcept = default;
  TaskToken(const TaskToken&) = delete;
  TaskToken& operator=(const TaskToken&) = delete;
  TaskToken& operator=(TaskToken&&) = delete;

 private:
  std::shared_ptr<ServerShared> s_;
};

// The wake group of the sessions whose sockets live on `context` (a context
// run by one thread): one post wakes them all.
std::shared_ptr<WakeGroup> make_wake_group(boost::asio::io_context& context);

// Runs one accepted connection: the handshake (bounded by kHandshakeTimeout),
// registration, then the session's reader and task until the session ends.
// Spawned on the socket's own context, which one thread runs (so the
// connection needs no strand); `wake_group` is that context's.
void spawn_connection(std::shared_ptr<ServerShared> shared, boost::asio::ip::tcp::socket socket,
                      std::shared_ptr<WakeGroup> wake_group);

// On each live connection's own thread: a session is asked to close (its
// end is then bounded by kCloseTimeout); a connection that is no session,
// or no longer, is closed at once.
void end_connections(ServerShared& shared);
// The heartbeat sweep of the connected sessions, each on its own thread: a
// session whose peer has sent no frame and taken no data for
// heartbeat_timeout is asked to close; any other is pinged.
void sweep_connections(const std::shared_ptr<ServerShared>& shared);
// Closes every live connection's socket at once: every pending operation
// ends, and with it the connection's tasks.
void drop_connections(ServerShared& shared);

// The peer address as "a.b.c.d:port" or "[v6]:port".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace zorv::ws::impl

#include "zorv/ws/server.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "zorv/rt/executor.h"
#include "zorv/rt/process_fork.h"
#include "zorv/util/saturating.h"
#include "zorv/ws/error.h"
#include "zorv/ws/impl/server_tasks.h"

namespace zorv::ws {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using impl::ServerShared;
using impl::TaskToken;

namespace {

// Sessions spread over a few threads; writes to many peers then go out in parallel.
std::size_t io_thread_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

// One I/O thread with its own context: the sockets of the sessions it runs,
// and their wake group (a broadcast wakes them with one post).
struct IoThread {
  IoThread() {
    // The context's reactor (and its descriptors) is made now, with the
    // server, rather than with the thread's first session.
    tcp::socket make_reactor(executor.io_context());
  }
  rt::Executor executor{1};
  std::shared_ptr<WakeGroup> wake_group = impl::make_wake_group(executor.io_context());
};
using IoThreads = std::vector<std::unique_ptr<IoThread>>;
// A sweep interval beyond this is as good as none (and keeps timer arithmetic sane).
constexpr std::uint64_t kMaxIntervalSeconds = 365ull * 24 * 3600;

// "{addr}:{port}" as a socket address: an IPv4 literal or a bracketed IPv6
// literal; host names are not looked up.
Result<tcp::endpoint> listen_endpoint(const ServerConfig& config) {
  const std::string& host = config.addr;
  error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    if (!ec) return tcp::endpoint(v6, config.port);
  } else if (host.find(':') == std::string::npos) {
    auto v4 = asio::ip::make_address_v4(host, ec);
    if (!ec) return tcp::endpoint(v4, config.port);
  }
  return std::unexpected(server_error("Invalid address: invalid socket address syntax"));
}

// Connected sessions are looked at on their own threads, where what the
// peer has taken can be seen; records with no connection (added by hand)
// here, by their last frame alone.
void sweep(const std::shared_ptr<ServerShared>& s) {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& session : s->manager->sessions()) {
    if (session->has_connection()) continue;
    auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - session->last_activity()).count();
    // A frame that arrived after `now` was taken makes `silent` negative: not expired.
    if (silent > 0 && static_cast<std::uint64_t>(silent) > s->config.heartbeat_timeout)
      (void)SessionManager::close_session(*session);
    else
      (void)session->queue().push_ping();  // a live peer answers with a pong
  }
  impl::sweep_connections(s);
}

asio::awaitable<void> sweep_loop(TaskToken, std::shared_ptr<ServerShared> s,
                                 std::shared_ptr<asio::steady_timer> timer) {
  const auto interval =
      std::chrono::seconds(std::clamp<std::uint64_t>(s->config.heartbeat_interval, 1, kMaxIntervalSeconds));
  for (;;) {
    timer->expires_after(interval);
    error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !s->running.load()) break;
    sweep(s);
  }
}

// Accepts onto the I/O threads in turn. `threads` outlives the loop: stop()
// waits for the loop's end before the threads go.
asio::awaitable<void> accept_loop(TaskToken, std::shared_ptr<ServerShared> s,
                                  std::shared_ptr<tcp::acceptor> acceptor, const IoThreads& threads) {
  for (std::size_t next = 0;; next = (next + 1) % threads.size()) {
    auto& target = *threads[next];
    auto [ec, socket] =
        co_await acceptor->async_accept(target.executor.io_context(), asio::as_tuple(asio::use_awaitable));
    if (!acceptor->is_open() || ec == asio::error::operation_aborted) break;
    if (ec) {
      s->update([](ServerStats& st) { st.connection_errors = util::saturating_add<std::uint64_t>(st.connection_errors, 1); });
      // Out of descriptors and the like: give the system a moment.
      asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    impl::spawn_connection(s, std::move(socket), target.wake_group);
  }
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerConfig config) : shared(std::make_shared<ServerShared>(std::move(config))) {
    for (std::size_t i = io_thread_count(); i > 0; --i) threads.push_back(std::make_unique<IoThread>());
  }

  std::shared_ptr<ServerShared> shared;
  std::mutex mu;  // start/stop and the listener list
  // threads[0] also runs the listeners and the sweep.
  IoThreads threads;
  bool started = false;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::shared_ptr<asio::steady_timer> sweep_timer;

  // In a child: a server of its own with the same config, not started.
  std::unique_ptr<Impl> remake() const { return std::make_unique<Impl>(shared->config); }
  // In a child, for the inherited server: its sessions and event loops are
  // the parent's, and closing or destroying their sockets through Asio would
  // remove them from the parent's epoll set, so all of it is leaked. Only the
  // child's copies of the listeners are closed, so that the port is the
  // parent's alone. A lock a parent's thread held at the fork stays held:
  // then nothing is read.
  void abandon() noexcept {
    std::unique_lock l(mu, std::try_to_lock);
    if (!l) return;
    for (auto& a : acceptors) ::close(a->native_handle());
  }

  // Runs `fn` on the executor and waits for it.
  void run_on_executor(std::function<void()> fn) {
    std::promise<void> done;
    auto fut = done.get_future();
    asio::post(threads[0]->executor.io_context(), [&] {
      fn();
      done.set_value();
    });
    fut.wait();
  }

  bool wait_for_tasks(std::chrono::steady_clock::duration bound) {
    std::unique_lock l(shared->tasks_mu);
    return shared->tasks_cv.wait_for(l, bound, [&] { return shared->tasks == 0; });
  }
};

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() {
  // In a child, the inherited server is abandoned by impl_.
  if (impl_.if_own()) (void)stop();
}

Server::Server(Server&&) noexcept = default;

Server::Impl& Server::own() const { return impl_.get(); }

Status Server::start() {
  Impl* live = &own();
  auto endpoint = listen_endpoint(live->shared->config);
  if (!endpoint) return std::unexpected(endpoint.error());
  std::lock_guard l(live->mu);
  auto& context = live->threads[0]->executor.io_context();
  auto acceptor = std::make_shared<tcp::acceptor>(context);
  error_code ec;
  acceptor->open(endpoint->protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(*endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(server_error("Failed to bind: " + ec.message()));

  auto& s = live->shared;
  s->running.store(true);
  if (!live->started) {
    for (auto& t : live->threads) t->executor.start();
    live->started = true;
  }
  live->acceptors.push_back(acceptor);
  asio::co_spawn(context, accept_loop(TaskToken(s), s, acceptor, live->threads), asio::detached);
  if (!live->sweep_timer) {
    live->sweep_timer = std::make_shared<asio::steady_timer>(context);
    asio::co_spawn(context, sweep_loop(TaskToken(s), s, live->sweep_timer), asio::detached);
  }
  return {};
}

Status Server::stop() {
  Impl* live = &own();  // in a child, one not started
  std::lock_guard l(live->mu);
  auto& s = live->shared;
  s->running.store(false);
  if (!live->started) return {};

  auto acceptors = std::move(live->acceptors);
  auto timer = std::move(live->sweep_timer);
  live->run_on_executor([&] {
    error_code ignored;
    for (auto& a : acceptors) a->close(ignored);
    if (timer) timer->cancel();
  });
  for (const auto& session : s->manager->sessions()) (void)SessionManager::close_session(*session);
  // Also the connections the map does not list: handshakes under way,
  // refused sessions, sessions replaced under their id.
  impl::end_connections(*s);
  // A session asked to close ends within kCloseTimeout whatever its peer
  // does (its socket is closed then); allow for that and a margin. Should a
  // task still run, every socket is closed, which ends its pending operation.
  if (!live->wait_for_tasks(kCloseTimeout + std::chrono::seconds(1))) {
    impl::drop_connections(*s);
    live->wait_for_tasks(std::chrono::seconds(5));
  }
  for (auto& t : live->threads) t->executor.stop();
  // Records that no task runs (added to the map by hand) go too: a later
  // start lists no session of this one.
  for (const auto& session : s->manager->sessions()) s->manager->remove_session(*session);
  live->started = false;
  return {};
}

bool Server::is_running() const noexcept {
  const Impl* live = impl_.if_own();
  return live && live->shared->running.load();
}

std::vector<std::uint16_t> Server::local_ports() const {
  std::vector<std::uint16_t> out;
  Impl& impl = own();
  std::lock_guard l(impl.mu);
  for (const auto& a : impl.acceptors) {
    error_code ec;
    auto ep = a->local_endpoint(ec);
    if (!ec) out.push_back(ep.port());
  }
  return out;
}

std::optional<ServerStats> Server::try_stats() const {
  auto guard = own().shared->stats.try_read();
  if (!guard) return std::nullopt;
  return **guard;
}

ServerStats Server::stats() const { return *own().shared->stats.read(); }

std::uint64_t Server::broadcast(std::string_view data) const {
  return count_broadcast(own().shared->manager->broadcast(data), data.size());
}

std::uint64_t Server::broadcast_kept(std::shared_ptr<const void> keeper, std::string_view data) const {
  return count_broadcast(own().shared->manager->broadcast_kept(std::move(keeper), data), data.size());
}

std::uint64_t Server::count_broadcast(std::uint64_t n, std::size_t size) const {
  own().shared->update([&](ServerStats& st) {
    st.total_messages_sent = util::saturating_add<std::uint64_t>(st.total_messages_sent, 1);
    st.total_bytes_sent = util::saturating_add(st.total_bytes_sent, util::saturating_mul<std::uint64_t>(n, size));
  });
  return n;
}

std::uint64_t Server::active_session_count() const { return own().shared->manager->get_session_count(); }

SessionManager& Server::session_manager() const noexcept { return *own().shared->manager; }

const ServerConfig& Server::config() const noexcept { return own().shared->config; }

}  // namespace zorv::ws

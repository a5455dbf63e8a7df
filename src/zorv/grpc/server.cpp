#include "zorv/grpc/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <mutex>
#include <thread>
#include <vector>

#include "zorv/grpc/error.h"
#include "zorv/grpc/framing.h"
#include "zorv/rt/executor.h"

namespace zorv::grpc {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Header bytes read before a blank line must have come.
constexpr std::size_t kMaxHeader = 64 * 1024;
// A failed accept (descriptors exhausted, say) is retried after this pause
// rather than at once, which would spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

std::size_t worker_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n, 2, 4);
}

template <class F>
void update(const SharedStats& stats, F&& change) {
  auto s = stats->write();
  change(*s);
}

void lower(std::uint64_t& v) {
  if (v > 0) --v;
}

// "a.b.c.d:port" or "[v6]:port"; host names are not looked up.
std::optional<tcp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  bool v6 = false;
  if (text.starts_with('[')) {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    v6 = true;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  boost::system::error_code bad;
  asio::ip::address address;
  if (v6)
    address = asio::ip::make_address_v6(std::string(host), bad);
  else
    address = asio::ip::make_address_v4(std::string(host), bad);
  if (bad) return std::nullopt;
  return tcp::endpoint(address, number);
}

// One serve loop: the listener of one `start`, its permits and its state.
struct ServeLoop {
  ServeLoop(asio::io_context& ctx, tcp::acceptor a) : acceptor(std::move(a)), retry_timer(ctx) {}

  std::mutex mu;  // every use of the acceptor, the flags and the permits
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  bool closed = false;  // told to end
  bool ended = false;
  bool paused = false;  // no permit left: accepting waits for a connection to end
  std::uint32_t permits = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> current_generation;
  std::shared_ptr<rt::FairRwLock<bool>> running;
  SharedStats stats;
  ServiceRegistry registry;
  ServerTimeouts timeouts;
};

// Requires loop->mu. Only the newest loop lowers the running flag.
void finish_locked(ServeLoop& loop) {
  if (loop.ended) return;
  loop.ended = true;
  if (loop.generation == loop.current_generation->load()) *loop.running->write() = false;
}

void close_loop(ServeLoop& loop) {
  std::lock_guard l(loop.mu);
  loop.closed = true;
  boost::system::error_code ignored;
  loop.acceptor.close(ignored);
  loop.retry_timer.cancel();
  if (loop.paused) {
    loop.paused = false;
    finish_locked(loop);
  }
}

void accept_next(const std::shared_ptr<ServeLoop>& loop);

// Held by a connection task: lowers the connection count, then gives the
// permit back, when the task ends (also when it is destroyed unfinished).
struct ConnectionGuard {
  explicit ConnectionGuard(std::shared_ptr<ServeLoop> l) : loop(std::move(l)) {}
  std::shared_ptr<ServeLoop> loop;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  ~ConnectionGuard() {
    update(loop->stats, [](GrpcStats& s) { lower(s.active_connections); });
    bool resume = false;
    {
      std::lock_guard l(loop->mu);
      ++loop->permits;
      if (loop->paused && !loop->closed) {
        loop->paused = false;
        resume = true;
      }
    }
    if (resume) accept_next(loop);
  }
};

enum class ReadResult { Data, Eof, Failed };

asio::awaitable<ReadResult> read_more(tcp::socket& sock, asio::steady_timer& timer, std::vector<char>& chunk,
                                      std::string& buf, std::chrono::milliseconds idle) {
  timer.expires_after(idle);
  auto r = co_await (sock.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return ReadResult::Failed;  // idle too long
  auto [ec, n] = std::get<0>(r);
  if (ec == asio::error::eof) co_return ReadResult::Eof;
  if (ec) co_return ReadResult::Failed;
  buf.append(chunk.data(), n);
  co_return ReadResult::Data;
}

asio::awaitable<bool> write_frame(tcp::socket& sock, asio::steady_timer& timer, const std::string& frame,
                                  std::chrono::milliseconds limit) {
  timer.expires_after(limit);
  auto r = co_await (asio::async_write(sock, asio::buffer(frame), asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return false;
  auto [ec, n] = std::get<0>(r);
  co_return !ec;
}

// One request: look the service up, call its handler, frame the outcome.
std::string process(const RequestHead& head, std::string_view body, const ServeLoop& loop) {
  std::shared_ptr<ServiceHandler> handler = loop.registry.get_handler(head.service);
  if (!handler) {
    update(loop.stats, [](GrpcStats& s) { s.requests_failed += 1; });
    return grpc_error_response(GrpcError::service_not_found(head.service).display());
  }
  update(loop.stats, [&](GrpcStats& s) {
    s.requests_received += 1;
    s.bytes_received += body.size();
    s.active_connections += 1;
  });
  auto call = [&]() -> Result<std::string> {
    try {
      return handler->handle(head.method, body);
    } catch (const std::exception& e) {
      return fail(Error::other(std::string("the handler failed: ") + e.what()));
    }
  };
  Result<std::string> response = call();
  if (response && response->size() >= kMaxResponseMessage)
    response = fail(Error::other("Response too large: " + std::to_string(response->size()) +
                                 " bytes (max: " + std::to_string(kMaxResponseMessage - 1) + ")"));
  if (response) {
    update(loop.stats, [&](GrpcStats& s) {
      s.requests_completed += 1;
      s.bytes_sent += response->size();
      lower(s.active_connections);
    });
    return grpc_success_response(*response);
  }
  update(loop.stats, [](GrpcStats& s) {
    s.requests_failed += 1;
    lower(s.active_connections);
  });
  return grpc_error_response(response.error().message());
}

asio::awaitable<void> serve_connection(tcp::socket sock, std::shared_ptr<ServeLoop> loop) {
  ConnectionGuard guard{loop};
  asio::steady_timer timer(sock.get_executor());
  std::vector<char> chunk(64 * 1024);
  std::string buf;
  const ServerTimeouts timeouts = loop->timeouts;
  for (;;) {
    std::size_t header_end = std::string::npos;
    bool eof = false;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHeader) co_return;
      ReadResult r = co_await read_more(sock, timer, chunk, buf, timeouts.idle);
      if (r == ReadResult::Failed) co_return;
      if (r == ReadResult::Eof) {
        eof = true;
        break;
      }
    }
    // The peer's last words without a blank line still make a request (with no body).
    if (eof && buf.empty()) co_return;
    std::string_view all = buf;
    std::string_view header = eof ? all : all.substr(0, header_end);
    std::optional<RequestHead> head = parse_request_head(header);
    if (!head) co_return;

    std::string_view body;
    std::size_t consumed = buf.size();
    std::optional<std::string> refusal;
    if (!eof) {
      std::size_t start = header_end + 4;
      if (head->bad_content_length) {
        refusal = "Invalid content-length";
      } else if (head->content_length && *head->content_length > kMaxRequestBody) {
        refusal = "Request too large: " + std::to_string(*head->content_length) + " bytes (max: " +
                  std::to_string(kMaxRequestBody) + ")";
      } else if (head->content_length) {
        std::size_t length = *head->content_length;
        while (buf.size() - start < length) {
          if (co_await read_more(sock, timer, chunk, buf, timeouts.idle) != ReadResult::Data) co_return;
        }
        body = std::string_view(buf).substr(start, length);
        consumed = start + length;
      } else {
        body = std::string_view(buf).substr(start);
      }
    }
    if (refusal) {
      update(loop->stats, [](GrpcStats& s) { s.requests_failed += 1; });
      co_await write_frame(sock, timer, grpc_error_response(*refusal), timeouts.write);
      co_return;  // the unread body cannot be told from the next request
    }
    std::string frame = process(*head, body, *loop);
    if (!co_await write_frame(sock, timer, frame, timeouts.write)) co_return;
    if (eof) co_return;
    buf.erase(0, consumed);
  }
}

void on_accept(const std::shared_ptr<ServeLoop>& loop, boost::system::error_code ec, tcp::socket sock) {
  if (ec) {
    std::lock_guard l(loop->mu);
    if (loop->closed || ec == asio::error::operation_aborted) {
      finish_locked(*loop);
      return;
    }
    loop->retry_timer.expires_after(kAcceptRetryPause);
    loop->retry_timer.async_wait([loop](boost::system::error_code) { accept_next(loop); });
    return;
  }
  {
    std::lock_guard l(loop->mu);
    --loop->permits;
  }
  update(loop->stats, [](GrpcStats& s) { s.active_connections += 1; });
  auto executor = sock.get_executor();
  asio::co_spawn(executor, serve_connection(std::move(sock), loop), asio::detached);
  accept_next(loop);
}

void accept_next(const std::shared_ptr<ServeLoop>& loop) {
  std::lock_guard l(loop->mu);
  if (loop->closed) {
    finish_locked(*loop);
    return;
  }
  if (loop->permits == 0) {
    loop->paused = true;
    return;
  }
  // Each connection gets a strand: its reads, writes and timer never race.
  loop->acceptor.async_accept(asio::make_strand(loop->acceptor.get_executor()),
                              [loop](boost::system::error_code ec, tcp::socket sock) {
                                on_accept(loop, ec, std::move(sock));
                              });
}

}  // namespace

struct GrpcServer::Impl {
  GrpcConfig config;
  ServerTimeouts timeouts;
  SharedStats stats = std::make_shared<rt::FairRwLock<GrpcStats>>();
  ServiceRegistry registry;
  std::shared_ptr<rt::FairRwLock<bool>> running = std::make_shared<rt::FairRwLock<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  rt::Executor executor{worker_threads()};
  std::shared_ptr<ServeLoop> loop;  // the current serve loop, if any
  std::optional<std::uint16_t> port;

  void drop_loop() {
    if (auto old = std::exchange(loop, nullptr)) close_loop(*old);
  }
};

GrpcServer::GrpcServer(GrpcConfig config, ServerTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->timeouts = timeouts;
}

GrpcServer::~GrpcServer() { shutdown(); }

Status GrpcServer::start() {
  auto server_error = [](std::string cause) { return fail(GrpcError::server(std::move(cause)).to_error()); };
  const GrpcConfig& c = impl_->config;
  std::string text = c.addr + ":" + std::to_string(c.port);
  std::optional<tcp::endpoint> endpoint = parse_socket_address(text);
  if (!endpoint) return server_error("Invalid address: invalid socket address syntax");
  if (c.enable_tls) return server_error("TLS is not supported by this server (enable_tls must be false)");
  if (c.max_concurrent_requests == 0) return server_error("max_concurrent_requests must be at least 1");

  impl_->drop_loop();
  std::uint64_t generation = impl_->generation->fetch_add(1) + 1;
  asio::io_context& ctx = impl_->executor.io_context();
  tcp::acceptor acceptor(ctx);
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *impl_->running->write() = false;
    return server_error("Failed to bind " + text + ": " + ec.message());
  }
  impl_->port = acceptor.local_endpoint(ec).port();

  auto loop = std::make_shared<ServeLoop>(ctx, std::move(acceptor));
  loop->permits = c.max_concurrent_requests;
  loop->generation = generation;
  loop->current_generation = impl_->generation;
  loop->running = impl_->running;
  loop->stats = impl_->stats;
  loop->registry = impl_->registry;
  loop->timeouts = impl_->timeouts;
  impl_->loop = loop;
  *impl_->running->write() = true;
  impl_->executor.start();
  impl_->executor.post([loop] { accept_next(loop); });
  return {};
}

Status GrpcServer::stop() {
  *impl_->running->write() = false;
  std::shared_ptr<ServeLoop> loop = std::exchange(impl_->loop, nullptr);
  if (!loop) return {};
  bool ended = false;
  {
    std::lock_guard l(loop->mu);
    ended = loop->ended;
  }
  close_loop(*loop);
  if (ended) return fail(GrpcError::server("Shutdown error: channel closed").to_error());
  return {};
}

void GrpcServer::shutdown() {
  impl_->drop_loop();
  impl_->executor.stop();
}

bool GrpcServer::is_running() const {
  if (auto r = impl_->running->try_read()) return **r;
  return false;
}

std::optional<std::uint16_t> GrpcServer::bound_port() const { return impl_->port; }
const SharedStats& GrpcServer::stats() const noexcept { return impl_->stats; }
const ServiceRegistry& GrpcServer::registry() const noexcept { return impl_->registry; }

}  // namespace zorv::grpc

#include "zorv/grpc/server.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "zorv/grpc/error.h"
#include "zorv/grpc/framing.h"
#include "zorv/rt/executor.h"
#include "zorv/rt/memory_return.h"
#include "zorv/rt/send_progress.h"
#include "zorv/util/saturating.h"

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

struct Connection;

// One serve loop: the listener of one `start`, its permits and its state.
struct ServeLoop {
  ServeLoop(asio::io_context& ctx, tcp::acceptor a) : acceptor(std::move(a)), retry_timer(ctx), memory(ctx) {}

  std::mutex mu;  // every use of the acceptor, the flags, the permits and the two lists
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  bool closed = false;  // told to end
  bool ended = false;
  std::uint32_t permits = 0;
  // Connections with no request to serve, oldest first; the oldest is closed
  // when there are more than `limits.max_idle_connections`.
  std::list<std::weak_ptr<Connection>> idle;
  // Connections whose request has arrived, waiting for a permit, in arrival
  // order.
  std::list<std::weak_ptr<Connection>> waiting;
  // The room taken by requests being read (a body at its declared length,
  // from its head on) and by those waiting for a permit.
  std::size_t pending_bytes = 0;
  // Connections writing a response, the one longest without progress first,
  // and the bytes of their frames. A connection's guard (which owns it)
  // takes it off this list and `waiting` before it goes.
  std::list<std::weak_ptr<Connection>> writing;
  std::size_t writing_bytes = 0;
  std::shared_ptr<rt::FairRwLock<bool>> running;
  SharedStats stats;
  ServiceRegistry registry;
  ServerLimits limits;
  // Told of every large request or response buffer freed.
  rt::MemoryReturn memory;
};

// One accepted connection. Its socket, timers and write watch are used only
// on its strand; the fields below "Guarded by loop->mu" are guarded by the
// loop's mutex.
struct Connection {
  Connection(tcp::socket s, std::shared_ptr<ServeLoop> l)
      : sock(std::move(s)),
        timer(sock.get_executor()),
        permit_timer(sock.get_executor()),
        watch_timer(sock.get_executor()),
        loop(std::move(l)) {}

  tcp::socket sock;
  asio::steady_timer timer;
  asio::steady_timer permit_timer;
  // The write watch: samples what the peer took while a response is written.
  asio::steady_timer watch_timer;
  rt::SendProgress progress;
  std::chrono::steady_clock::time_point last_progress;
  std::uint64_t write_serial = 0;  // which write the watch's samples belong to
  bool writing_now = false;
  std::shared_ptr<ServeLoop> loop;
  // Guarded by loop->mu.
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> idle_pos;
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> wait_pos;
  std::size_t pending_bytes = 0;  // its share of loop->pending_bytes
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> write_pos;
  std::size_t write_bytes = 0;
  bool evicted = false;
  bool granted = false;  // a releasing connection handed its permit over
  bool holds_permit = false;
};

// Requires loop->mu. A loop closed by stop() or by the next start() leaves the
// running flag to them: it ends later, on the serving threads, and lowering
// the flag then could undo what a start() since has raised.
void finish_locked(ServeLoop& loop) {
  if (loop.ended) return;
  loop.ended = true;
  if (!loop.closed) *loop.running->write() = false;
}

void close_loop(ServeLoop& loop) {
  std::lock_guard l(loop.mu);
  loop.closed = true;
  boost::system::error_code ignored;
  // Ends listening at once: closed from outside the serving threads, the
  // socket could stay listening for seconds while the kernel still held it.
  if (loop.acceptor.is_open()) ::shutdown(loop.acceptor.native_handle(), SHUT_RDWR);
  loop.acceptor.close(ignored);
  loop.retry_timer.cancel();
}

// Closes the connection on its own strand, which ends whatever it waits for.
void close_on_strand(const std::shared_ptr<Connection>& c) {
  asio::post(c->sock.get_executor(), [c] {
    boost::system::error_code ignored;
    c->sock.close(ignored);
    c->timer.cancel();
    c->permit_timer.cancel();
    c->watch_timer.cancel();
  });
}

// Requires loop->mu. Puts `c` at the young end of the idle list and closes
// the oldest idle connections beyond the bound.
void enter_idle_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c) {
  c->idle_pos = loop.idle.insert(loop.idle.end(), c);
  while (loop.idle.size() > loop.limits.max_idle_connections) {
    std::shared_ptr<Connection> oldest = loop.idle.front().lock();
    loop.idle.pop_front();
    if (!oldest) continue;
    oldest->idle_pos.reset();
    oldest->evicted = true;
    close_on_strand(oldest);
  }
}

// Requires loop->mu. False when the connection was closed for being the oldest idle one.
bool leave_idle_locked(ServeLoop& loop, Connection& c) {
  if (c.idle_pos) {
    loop.idle.erase(*c.idle_pos);
    c.idle_pos.reset();
  }
  return !c.evicted;
}

// Requires loop->mu. Makes the room taken by `c`'s request `total` bytes (it
// never shrinks while the request is read or waits); false, taking nothing
// more, when the requests being read and waiting would pass
// `max_pending_bytes`.
bool take_room_locked(ServeLoop& loop, Connection& c, std::size_t total) {
  if (total <= c.pending_bytes) return true;
  const std::size_t more = total - c.pending_bytes;
  const std::size_t cap = loop.limits.max_pending_bytes;
  if (more > cap - std::min(loop.pending_bytes, cap)) return false;
  c.pending_bytes += more;
  loop.pending_bytes += more;
  return true;
}

// Requires loop->mu. The request stops waiting (if it did) and gives its room
// back: it runs now, or its connection ends.
void leave_waiting_locked(ServeLoop& loop, Connection& c) {
  if (c.wait_pos) {
    loop.waiting.erase(*c.wait_pos);
    c.wait_pos.reset();
  }
  loop.pending_bytes -= c.pending_bytes;
  c.pending_bytes = 0;
}

// Takes the room of a request whose body of `total` bytes (head included) is
// about to be read; false when it does not fit beside the others.
bool take_room_for_body(ServeLoop& loop, Connection& c, std::size_t total) {
  std::lock_guard l(loop.mu);
  return take_room_locked(loop, c, total);
}

// Requires loop->mu.
void leave_writing_locked(ServeLoop& loop, Connection& c) {
  if (!c.write_pos) return;
  loop.writing.erase(*c.write_pos);
  c.write_pos.reset();
  loop.writing_bytes -= c.write_bytes;
}

void enter_writing(ServeLoop& loop, const std::shared_ptr<Connection>& c, std::size_t bytes) {
  std::lock_guard l(loop.mu);
  c->write_pos = loop.writing.insert(loop.writing.end(), c);
  c->write_bytes = bytes;
  loop.writing_bytes += bytes;
  while (loop.writing_bytes > loop.limits.max_writing_bytes && loop.writing.front().lock() != c) {
    std::shared_ptr<Connection> stalled = loop.writing.front().lock();
    leave_writing_locked(loop, *stalled);
    close_on_strand(stalled);
  }
}

void release_permit(Connection& c) {
  ServeLoop& loop = *c.loop;
  std::lock_guard l(loop.mu);
  if (!c.holds_permit) return;
  c.holds_permit = false;
  while (!loop.waiting.empty()) {
    std::shared_ptr<Connection> next = loop.waiting.front().lock();
    if (!next) {
      loop.waiting.pop_front();
      continue;
    }
    leave_waiting_locked(loop, *next);
    next->granted = true;
    asio::post(next->sock.get_executor(), [next] { next->permit_timer.cancel(); });
    return;
  }
  ++loop.permits;
}

enum class Permit { Granted, Refused, None };

// Waits, at most the idle timeout, for one of the loop's permits (handed
// out in arrival order) for a request that holds `bytes` (its body's room may
// already be taken). Refused at once when the waiting requests would pass
// their bounds; None when no permit came in time or the connection was closed.
asio::awaitable<Permit> acquire_permit(const std::shared_ptr<Connection>& c, std::size_t bytes) {
  ServeLoop& loop = *c->loop;
  {
    std::lock_guard l(loop.mu);
    if (!leave_idle_locked(loop, *c)) co_return Permit::None;
    if (loop.permits > 0 && loop.waiting.empty()) {
      --loop.permits;
      c->holds_permit = true;
      leave_waiting_locked(loop, *c);
      co_return Permit::Granted;
    }
    if (loop.waiting.size() >= loop.limits.max_pending_requests || !take_room_locked(loop, *c, bytes))
      co_return Permit::Refused;
    c->granted = false;
    c->wait_pos = loop.waiting.insert(loop.waiting.end(), c);
  }
  const auto deadline = std::chrono::steady_clock::now() + loop.limits.idle;
  for (;;) {
    c->permit_timer.expires_at(deadline);
    co_await c->permit_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard l(loop.mu);
    if (c->granted) {
      c->granted = false;
      c->holds_permit = true;
      co_return Permit::Granted;
    }
    if (!c->sock.is_open() || std::chrono::steady_clock::now() >= deadline) {
      leave_waiting_locked(loop, *c);
      co_return Permit::None;
    }
  }
}

// Held by a connection task: lowers the connection count, leaves the lists
// and gives a held permit back when the task ends (also when it is destroyed
// unfinished).
struct ConnectionGuard {
  explicit ConnectionGuard(std::shared_ptr<Connection> conn) : c(std::move(conn)) {}
  std::shared_ptr<Connection> c;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  ~ConnectionGuard() {
    ServeLoop& loop = *c->loop;
    update(loop.stats, [](GrpcStats& s) { lower(s.active_connections); });
    {
      std::lock_guard l(loop.mu);
      leave_idle_locked(loop, *c);
      leave_waiting_locked(loop, *c);
      leave_writing_locked(loop, *c);
      if (c->granted) {  // handed over after the task stopped waiting
        c->granted = false;
        c->holds_permit = true;
      }
    }
    release_permit(*c);
  }
};

enum class ReadResult { Data, Eof, Failed, TimedOut };

// A read that loses the race against the deadline is not resumed: its
// connection is closed.
asio::awaitable<ReadResult> read_more(Connection& c, std::vector<char>& chunk, std::string& buf,
                                      std::chrono::steady_clock::time_point deadline) {
  c.timer.expires_at(deadline);
  auto r = co_await (c.sock.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                     c.timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return ReadResult::TimedOut;
  auto [ec, n] = std::get<0>(r);
  if (ec == asio::error::eof) co_return ReadResult::Eof;
  if (ec) co_return ReadResult::Failed;
  buf.append(chunk.data(), n);
  co_return ReadResult::Data;
}

// Requires loop->mu. The connection made progress: it goes to the young end
// of the writers. False when it was closed to make room.
bool note_progress_locked(ServeLoop& loop, Connection& c) {
  if (!c.write_pos) return false;
  loop.writing.splice(loop.writing.end(), loop.writing, *c.write_pos);
  return true;
}

// While write `serial` is pending, samples every progress_sample_interval
// what the peer has taken; a peer that took no byte for the write bound has
// its socket closed, which ends the write. The write itself is never raced
// against a timer, so no completed part of it can be lost.
void watch_write(const std::shared_ptr<Connection>& c, std::uint64_t serial) {
  const auto bound = std::chrono::steady_clock::duration(c->loop->limits.write);
  c->watch_timer.expires_after(rt::progress_sample_interval(bound));
  c->watch_timer.async_wait([c, serial, bound](boost::system::error_code ec) {
    if (ec || !c->writing_now || c->write_serial != serial || !c->sock.is_open()) return;
    const auto now = std::chrono::steady_clock::now();
    if (c->progress.advanced(c->sock.native_handle())) {
      c->last_progress = now;
      std::lock_guard l(c->loop->mu);
      note_progress_locked(*c->loop, *c);
    } else if (now - c->last_progress >= bound) {
      boost::system::error_code ignored;
      c->sock.close(ignored);
      return;
    }
    watch_write(c, serial);
  });
}

// Writes the whole frame; false when the peer took no byte of it for the
// write bound (seen within one sampling interval after it), or the
// connection failed or was closed. Progress is what the peer's kernel
// acknowledged, or a part of the frame the socket took. While it writes, the
// frame counts towards `max_writing_bytes`: past that bound the writers that
// have gone longest without progress are closed to make room.
asio::awaitable<bool> write_frame(const std::shared_ptr<Connection>& c, const std::string& frame) {
  ServeLoop& loop = *c->loop;
  enter_writing(loop, c, frame.size());
  c->progress.restart(c->sock.native_handle());
  c->last_progress = std::chrono::steady_clock::now();
  c->writing_now = true;
  watch_write(c, ++c->write_serial);
  std::size_t done = 0;
  bool ok = true;
  while (done < frame.size()) {
    auto [ec, n] = co_await c->sock.async_write_some(asio::buffer(frame.data() + done, frame.size() - done),
                                                     asio::as_tuple(asio::use_awaitable));
    done += n;
    if (ec) {
      ok = false;
      break;
    }
    c->last_progress = std::chrono::steady_clock::now();
    std::lock_guard l(loop.mu);
    if (!note_progress_locked(loop, *c)) {
      ok = false;
      break;
    }
  }
  c->writing_now = false;
  c->watch_timer.cancel();
  loop.memory.released(frame.capacity());  // the caller frees it next
  std::lock_guard l(loop.mu);
  leave_writing_locked(loop, *c);
  co_return ok;
}

// One request: look the service up, call its handler, frame the outcome.
std::string process(const RequestHead& head, std::string_view body, const ServeLoop& loop) {
  std::shared_ptr<ServiceHandler> handler = loop.registry.get_handler(head.service);
  if (!handler) {
    update(loop.stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
    return grpc_error_response(GrpcError::service_not_found(head.service).display());
  }
  update(loop.stats, [&](GrpcStats& s) {
    util::saturating_increment(s.requests_received);
    s.bytes_received = util::saturating_add<std::uint64_t>(s.bytes_received, body.size());
    util::saturating_increment(s.active_connections);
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
      util::saturating_increment(s.requests_completed);
      s.bytes_sent = util::saturating_add<std::uint64_t>(s.bytes_sent, response->size());
      lower(s.active_connections);
    });
    return grpc_success_response(*response);
  }
  update(loop.stats, [](GrpcStats& s) {
    util::saturating_increment(s.requests_failed);
    lower(s.active_connections);
  });
  return grpc_error_response(response.error().message());
}

// A connection is idle (no permit, in the bounded idle list) until a whole
// request has arrived; only then does it wait for a permit (or is closed,
// when the waiting requests are at their bounds), which it holds while the
// handler runs. The wait for the first byte of a request is the idle
// timeout; from that byte on, the head must be complete within the head
// deadline, and a body the head announces within the body deadline, however
// the bytes trickle in.
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> c) {
  ConnectionGuard guard{c};
  ServeLoop& loop = *c->loop;
  std::vector<char> chunk(64 * 1024);
  std::string buf;
  const rt::ReleaseNote buf_released(loop.memory, buf);
  const ServerLimits limits = loop.limits;
  using clock = std::chrono::steady_clock;
  for (;;) {
    std::size_t header_end = std::string::npos;
    bool eof = false;
    std::optional<clock::time_point> head_deadline;
    if (!buf.empty()) head_deadline = clock::now() + limits.head;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHeader) co_return;
      clock::time_point deadline = head_deadline ? std::min(*head_deadline, clock::now() + limits.idle)
                                                 : clock::now() + limits.idle;
      ReadResult r = co_await read_more(*c, chunk, buf, deadline);
      if (r == ReadResult::Failed || r == ReadResult::TimedOut) co_return;
      if (r == ReadResult::Eof) {
        eof = true;
        break;
      }
      if (!head_deadline) head_deadline = clock::now() + limits.head;
    }
    // The peer's last words without a blank line still make a request (with no body).
    if (eof && buf.empty()) co_return;
    std::optional<RequestHead> head = parse_request_head(eof ? std::string_view(buf)
                                                             : std::string_view(buf).substr(0, header_end));
    if (!head) co_return;

    std::size_t consumed = buf.size();
    std::size_t body_start = eof ? buf.size() : header_end + 4;
    std::size_t body_length = buf.size() - body_start;
    std::optional<std::string> refusal;
    if (!eof) {
      if (head->bad_content_length) {
        refusal = "Invalid content-length";
      } else if (head->content_length && *head->content_length > kMaxRequestBody) {
        refusal = "Request too large: " + std::to_string(*head->content_length) + " bytes (max: " +
                  std::to_string(kMaxRequestBody) + ")";
      } else if (head->content_length) {
        // The body's room is taken now, at its declared length, beside the
        // requests waiting for a permit; it must all come within the body
        // deadline. Past either, the request fails and its connection is closed.
        body_length = *head->content_length;
        if (!take_room_for_body(loop, *c, body_start + body_length)) {
          update(loop.stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
          co_return;
        }
        buf.reserve(body_start + body_length);
        const clock::time_point body_deadline = clock::now() + limits.body;
        while (buf.size() - body_start < body_length) {
          ReadResult r = co_await read_more(*c, chunk, buf, std::min(body_deadline, clock::now() + limits.idle));
          if (r == ReadResult::TimedOut)
            update(loop.stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
          if (r != ReadResult::Data) co_return;
        }
        consumed = body_start + body_length;
      }
    }
    if (refusal) {
      update(loop.stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
      co_await write_frame(c, grpc_error_response(*refusal));
      co_return;  // the unread body cannot be told from the next request
    }
    Permit permit = co_await acquire_permit(c, buf.size());
    if (permit == Permit::Refused)
      update(loop.stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
    if (permit != Permit::Granted) co_return;
    std::string frame = process(*head, std::string_view(buf).substr(body_start, body_length), loop);
    // The permit covers the handler, not the write: a peer slow to read
    // holds only its own connection.
    release_permit(*c);
    buf.erase(0, consumed);
    if (buf.capacity() > 2 * chunk.size()) {  // a large body's room is not kept while idle
      loop.memory.released(buf.capacity());
      buf.shrink_to_fit();
    }
    if (!co_await write_frame(c, frame) || eof) co_return;
    std::lock_guard l(loop.mu);
    enter_idle_locked(loop, c);
  }
}

void accept_next(const std::shared_ptr<ServeLoop>& loop);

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
  auto executor = sock.get_executor();
  auto conn = std::make_shared<Connection>(std::move(sock), loop);
  {
    std::lock_guard l(loop->mu);  // here, so the idle list is in the order of arrival
    enter_idle_locked(*loop, conn);
  }
  // Counted once in the idle list, so a count seen means its place there is taken.
  update(loop->stats, [](GrpcStats& s) { util::saturating_increment(s.active_connections); });
  asio::co_spawn(executor, serve_connection(std::move(conn)), asio::detached);
  accept_next(loop);
}

void accept_next(const std::shared_ptr<ServeLoop>& loop) {
  std::lock_guard l(loop->mu);
  if (loop->closed) {
    finish_locked(*loop);
    return;
  }
  // Each connection gets a strand: its reads, writes and timers never race.
  loop->acceptor.async_accept(asio::make_strand(loop->acceptor.get_executor()),
                              [loop](boost::system::error_code ec, tcp::socket sock) {
                                on_accept(loop, ec, std::move(sock));
                              });
}

}  // namespace

struct GrpcServer::Impl {
  GrpcConfig config;
  ServerLimits limits;
  SharedStats stats = std::make_shared<rt::FairRwLock<GrpcStats>>();
  ServiceRegistry registry;
  std::shared_ptr<rt::FairRwLock<bool>> running = std::make_shared<rt::FairRwLock<bool>>(false);
  rt::Executor executor{worker_threads()};
  std::shared_ptr<ServeLoop> loop;  // the current serve loop, if any
  std::optional<std::uint16_t> port;

  void drop_loop() {
    if (auto old = std::exchange(loop, nullptr)) close_loop(*old);
  }
};

GrpcServer::GrpcServer(GrpcConfig config, ServerLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->limits = limits;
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
  loop->running = impl_->running;
  loop->stats = impl_->stats;
  loop->registry = impl_->registry;
  loop->limits = impl_->limits;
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

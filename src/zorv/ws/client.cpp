#include "zorv/ws/client.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <future>
#include <mutex>

#include "zorv/rt/executor.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/rt/process_fork.h"
#include "zorv/util/clock.h"
#include "zorv/util/saturating.h"
#include "zorv/util/url.h"
#include "zorv/ws/error.h"
#include "zorv/ws/tls_library.h"

namespace zorv::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::use_awaitable;
constexpr std::uint64_t kDefaultTimeoutSeconds = 10;
// Slack for a bounded operation to report its own timeout before we give up on it.
constexpr std::chrono::seconds kGrace{2};

// Handshake answers the client must refuse although Beast takes them.
class HandshakeCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zorv.ws.handshake"; }
  std::string message(int) const override { return "the server accepted an extension that was not offered"; }
};

error_code extension_not_offered() {
  static const HandshakeCategory category;
  return error_code(1, category);
}

struct Target {
  bool tls = false;
  std::string host;         // for resolving / TLS name checks; IPv6 without brackets
  std::string port;
  std::string host_header;  // the authority without user information
  std::string resource;     // path and query
};

Result<Target> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(connection_error("Invalid WebSocket URL: " + parsed.error().message()));
  const auto& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::wss)
    t.tls = true;
  else if (u.scheme_id() != boost::urls::scheme::ws)
    return std::unexpected(connection_error("Failed to connect to WebSocket server: URL scheme not supported"));
  if (!u.has_authority() || u.encoded_host().empty())
    return std::unexpected(connection_error("Failed to connect to WebSocket server: no host name in the URL"));
  t.host = u.host_type() == boost::urls::host_type::ipv6 ? u.host_ipv6_address().to_string() : std::string(u.host());
  const auto port = u.has_port() && !u.port().empty() ? util::port_value(u.port()) : std::uint16_t(t.tls ? 443 : 80);
  if (!port) return std::unexpected(connection_error("Invalid WebSocket URL: invalid port number"));
  t.port = std::to_string(*port);
  t.host_header = std::string(u.encoded_host_and_port());
  t.resource = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.resource += "?" + std::string(u.encoded_query());
  return t;
}

struct ClientConnection {
  virtual ~ClientConnection() = default;
  virtual asio::awaitable<error_code> handshake(const Target& target, std::chrono::seconds timeout,
                                                std::uint64_t max_message) = 0;
  virtual asio::awaitable<error_code> write(std::shared_ptr<const std::string> data, bool text) = 0;
  virtual asio::awaitable<void> close_handshake() = 0;
  // Reads until the connection ends, reporting each message's size.
  virtual asio::awaitable<void> read_all(std::function<void(std::size_t)> on_message) = 0;
  // Closes the socket; pending operations end. Call on the executor.
  virtual void abort() = 0;
  // The socket's descriptor (-1 when closed); reads no state of the executor.
  virtual int native_socket() = 0;
};

template <class Next>
struct Connection : ClientConnection {
  template <class... A>
  explicit Connection(asio::io_context& ioc, A&&... next_args)
      : resolver(ioc), ws(std::forward<A>(next_args)...) {}

  static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

  asio::awaitable<error_code> handshake(const Target& t, std::chrono::seconds timeout,
                                        std::uint64_t max_message) override {
    error_code ec;
    auto& socket_layer = beast::get_lowest_layer(ws);
    socket_layer.expires_after(timeout);
    error_code not_literal;
    const auto literal = asio::ip::make_address(t.host, not_literal);
    if (!not_literal) {
      auto port = static_cast<std::uint16_t>(std::stoul(t.port));
      co_await socket_layer.async_connect(tcp::endpoint(literal, port), asio::redirect_error(kAwait, ec));
    } else {
      auto results = co_await resolver.async_resolve(t.host, t.port, asio::redirect_error(kAwait, ec));
      if (ec) co_return ec;
      co_await socket_layer.async_connect(results, asio::redirect_error(kAwait, ec));
    }
    if (ec) co_return ec;
    error_code ignored;
    socket_layer.socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (kTls) {
      auto& tls = ws.next_layer();
      // A host name (not an address literal) goes out as the server name.
      if (not_literal && !SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str()))
        co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(t.host));
      co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(kAwait, ec));
      if (ec) co_return ec;
    }
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      req.set(http::field::connection, "Upgrade");
    }));
    ws.read_message_max(max_message);
    websocket::response_type response;
    co_await ws.async_handshake(response, t.host_header, t.resource, asio::redirect_error(kAwait, ec));
    if (ec) co_return ec;
    // We offer no extension, so the server may not name one.
    if (response.find(http::field::sec_websocket_extensions) != response.end()) co_return extension_not_offered();
    socket_layer.expires_never();
    ws.set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
    co_return ec;
  }

  asio::awaitable<error_code> write(std::shared_ptr<const std::string> data, bool text) override {
    error_code ec;
    ws.text(text);
    co_await ws.async_write(asio::buffer(*data), asio::redirect_error(kAwait, ec));
    co_return ec;
  }

  asio::awaitable<void> close_handshake() override {
    error_code ec;
    if (ws.is_open()) co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(kAwait, ec));
  }

  asio::awaitable<void> read_all(std::function<void(std::size_t)> on_message) override {
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      error_code ec;
      std::size_t n = co_await ws.async_read(buffer, asio::redirect_error(kAwait, ec));
      if (ec) break;
      on_message(n);
    }
  }

  void abort() override {
    error_code ignored;
    resolver.cancel();
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  int native_socket() override { return beast::get_lowest_layer(ws).socket().native_handle(); }

  tcp::resolver resolver;
  websocket::stream<Next> ws;
};

// The TLS context must outlive the stream, so it is a base constructed first.
struct TlsContext {
  TlsContext() : context(ssl::context::tls_client) {
    error_code ignored;
    context.set_default_verify_paths(ignored);
  }
  ssl::context context;
};

struct TlsConnection : TlsContext, Connection<beast::ssl_stream<beast::tcp_stream>> {
  explicit TlsConnection(asio::io_context& ioc) : Connection(ioc, ioc, context) {}
};

using PlainConnection = Connection<beast::tcp_stream>;

}  // namespace

namespace {

// One open connection: its own executor thread, the connection, its reader.
struct Live {
  std::unique_ptr<rt::Executor> executor;
  std::shared_ptr<ClientConnection> connection;
  std::future<void> reader_done;
};

// What each process keeps for itself. A child made by fork() starts with a
// link of its own: the inherited connection's executor threads exist only in
// the parent and its io_context shares the parent's epoll set, so running,
// stopping or destroying either there would reach into the parent; a thread
// of the parent may have held the lock at the fork.
struct Link {
  std::unique_ptr<Link> remake() const {
    auto fresh = std::make_unique<Link>();
    fresh->parents_connection = connected.load();
    if (auto seen = stats.try_read()) *fresh->stats.write() = **seen;
    return fresh;
  }
  // Closes the child's copy of the socket (the parent's epoll set keeps its
  // registration, which goes only with the parent's own descriptor); the
  // connection, its executor and their context are left unfreed on purpose.
  void abandon() noexcept {
    std::unique_lock lock(op_mu, std::try_to_lock);
    if (!lock.owns_lock() || !live || !live->connection) return;
    if (const int fd = live->connection->native_socket(); fd >= 0) ::close(fd);
    (void)live.release();
  }

  void update(const std::function<void(ClientStats&)>& change) {
    auto st = stats.write();
    change(*st);
  }

  rt::FairRwLock<ClientStats> stats;
  std::atomic<bool> connected{false};
  // Set in a child whose inherited client was connected, until it connects.
  bool parents_connection = false;
  std::mutex op_mu;  // connect, send, close
  std::unique_ptr<Live> live;
};

}  // namespace

struct Client::Impl {
  Impl(std::string u, ClientConfig c) : url(std::move(u)), config(c) {}

  std::chrono::seconds timeout() const {
    std::uint64_t s = config.connect_timeout == 0 ? kDefaultTimeoutSeconds : config.connect_timeout;
    return std::chrono::seconds(std::min<std::uint64_t>(s, 24 * 3600));
  }

  // Ends the current connection (a close handshake first when `graceful`)
  // and joins its thread. Requires l.op_mu.
  void end_connection(Link& l, bool graceful) {
    if (!l.live) return;
    auto& ioc = l.live->executor->io_context();
    auto conn = l.live->connection;
    if (graceful) {
      auto closed = asio::co_spawn(ioc, conn->close_handshake(), asio::use_future);
      closed.wait_for(timeout() + kGrace);
    }
    asio::post(ioc, [conn] { conn->abort(); });
    if (l.live->reader_done.valid()) l.live->reader_done.wait_for(kGrace);
    l.live->executor->stop();
    l.live->connection.reset();
    conn.reset();
    l.live.reset();  // the executor's context goes, with anything still queued on it
  }

  Status write(std::string_view data, bool text) {
    Link& l = link.get();
    std::lock_guard lock(l.op_mu);
    if (!l.connected.load() || !l.live) {
      if (l.parents_connection)
        return std::unexpected(connection_error(
            "Not connected to WebSocket server: the connection belongs to the parent process; connect again after "
            "fork()"));
      return std::unexpected(connection_error("Not connected to WebSocket server"));
    }
    auto payload = std::make_shared<const std::string>(data);
    auto done = asio::co_spawn(l.live->executor->io_context(), l.live->connection->write(payload, text),
                               asio::use_future);
    error_code ec = asio::error::timed_out;
    if (done.wait_for(timeout()) == std::future_status::ready) ec = done.get();
    if (ec) {
      l.connected.store(false);
      end_connection(l, false);
      return std::unexpected(connection_error("Failed to send message: " + ec.message()));
    }
    l.update([&](ClientStats& st) {
      st.total_messages_sent = util::saturating_add<std::uint64_t>(st.total_messages_sent, 1);
      st.total_bytes_sent = util::saturating_add<std::uint64_t>(st.total_bytes_sent, payload->size());
    });
    return {};
  }

  std::string url;
  ClientConfig config;
  rt::PerProcess<Link> link{std::make_unique<Link>()};
};

Client::Client(std::string server_url, ClientConfig config)
    : impl_(std::make_unique<Impl>(std::move(server_url), config)) {}

Client::~Client() {
  if (impl_) close();
}

Client::Client(Client&&) noexcept = default;

Status Client::connect() const {
  auto& m = *impl_;
  Link& l = m.link.get();
  std::lock_guard lock(l.op_mu);
  if (l.connected.load()) return {};
  auto target = parse_target(m.url);
  if (!target) return std::unexpected(target.error());
  m.end_connection(l, false);  // what is left of a connection the server ended

  if (target->tls) {
    if (auto tls = tls_library(); !tls)
      return std::unexpected(connection_error("Failed to connect to WebSocket server: " + tls.error()));
  }
  auto live = std::make_unique<Live>();
  live->executor = std::make_unique<rt::Executor>(1);
  auto& ioc = live->executor->io_context();
  try {
    if (target->tls)
      live->connection = std::make_shared<TlsConnection>(ioc);
    else
      live->connection = std::make_shared<PlainConnection>(ioc, ioc);
  } catch (const std::exception& e) {  // a TLS context OpenSSL refuses to make
    return std::unexpected(connection_error(std::string("Failed to connect to WebSocket server: ") + e.what()));
  }
  live->executor->start();
  l.live = std::move(live);

  auto conn = l.live->connection;
  auto done = asio::co_spawn(ioc, conn->handshake(*target, m.timeout(), m.config.max_message_size), asio::use_future);
  error_code ec = beast::error::timeout;
  if (done.wait_for(m.timeout() + kGrace) == std::future_status::ready) ec = done.get();
  if (ec) {
    conn.reset();  // the connection must go before its executor
    m.end_connection(l, false);
    return std::unexpected(connection_error("Failed to connect to WebSocket server: " + ec.message()));
  }

  Link* self = &l;
  l.connected.store(true);  // before the reader, which clears it when the server ends the connection
  l.parents_connection = false;
  l.live->reader_done = asio::co_spawn(
      ioc,
      [conn, self]() -> asio::awaitable<void> {
        co_await conn->read_all([self](std::size_t n) {
          self->update([n](ClientStats& st) {
            st.total_messages_received = util::saturating_add<std::uint64_t>(st.total_messages_received, 1);
            st.total_bytes_received = util::saturating_add<std::uint64_t>(st.total_bytes_received, n);
          });
        });
        self->connected.store(false);  // the server ended the connection
      },
      asio::use_future);
  auto now = static_cast<std::uint64_t>(util::unix_seconds(std::chrono::system_clock::now()));
  l.update([now](ClientStats& st) {
    st.total_connections = util::saturating_add<std::uint64_t>(st.total_connections, 1);
    st.last_connected_at = now;
  });
  return {};
}

Status Client::send(std::string_view data) const { return impl_->write(data, false); }

Status Client::send_text(std::string_view text) const { return impl_->write(text, true); }

void Client::close() const {
  Link& l = impl_->link.get();
  std::lock_guard lock(l.op_mu);
  l.connected.store(false);
  impl_->end_connection(l, true);
}

bool Client::is_connected() const noexcept { return impl_->link.get().connected.load(); }

std::optional<ClientStats> Client::try_stats() const {
  auto guard = impl_->link.get().stats.try_read();
  if (!guard) return std::nullopt;
  return **guard;
}

ClientStats Client::stats() const { return *impl_->link.get().stats.read(); }

const std::string& Client::server_url() const noexcept { return impl_->url; }

const ClientConfig& Client::config() const noexcept { return impl_->config; }

}  // namespace zorv::ws

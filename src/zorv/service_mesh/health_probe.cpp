/*
 * Checks an endpoint by opening a TCP connection or by one HTTP exchange, and hands the outcome to
 * a callback on an io_context. The probe classes parse the endpoint, then give a ProbeOp the
 * address to dial and, for HTTP, the request text. The operation moves from connecting to writing
 * to reading by chained handlers, while a timer races them; the first outcome wins and the rest
 * are dropped. Its state has no lock, so only one thread at a time may run the handlers.
 * run_probe() wraps the same path in a blocking call.
 */
#include "zorv/service_mesh/health_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

#include "zorv/util/url.h"

namespace zorv::service_mesh {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A response head larger than this is refused rather than buffered.
constexpr std::size_t kMaxResponseHead = 16 * 1024;
// Longer timeouts are clamped so the deadline arithmetic cannot overflow.
constexpr std::chrono::nanoseconds kMaxTimeout = std::chrono::hours(24);

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" or "[v6]:port"; the port in decimal, 0 to 65535.
std::optional<HostPort> split_host_port(std::string_view text) {
  std::string_view host, port;
  if (starts_with(text, "[")) {
    // For "[::1]:80" the bracket closes at index 4, so the host is "::1" and the port text starts
    // at index 6.
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address without brackets is refused: in "::1:80" nothing tells the port from the
    // last group of the address.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  const auto number = util::port_value(port);
  if (host.empty() || !number) return std::nullopt;
  return HostPort{std::string(host), std::to_string(*number)};
}

// The address a connection probe dials: the text without a "scheme://"
// prefix and without anything from the first '/' after it.
std::string_view connect_address(std::string_view endpoint) {
  auto scheme = endpoint.find("://");
  if (scheme == std::string_view::npos) return endpoint;
  auto rest = endpoint.substr(scheme + 3);
  return rest.substr(0, rest.find('/'));
}

// Takes unsigned char because std::isalnum is undefined for negative values other than EOF;
// callers holding a plain char must cast it first.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// One probe in flight: resolve, connect, and for HTTP one request and the
// response head, all under one deadline. Lives through its handlers.
class ProbeOp : public std::enable_shared_from_this<ProbeOp> {
 public:
  ProbeOp(asio::io_context& io, std::string endpoint, std::chrono::nanoseconds timeout, ProbeDone done)
      : resolver_(io), socket_(io), timer_(io), endpoint_(std::move(endpoint)), done_(std::move(done)),
        start_(std::chrono::steady_clock::now()) {
    // The deadline and start_ both count from construction, so name resolution is part of the time
    // limit and of the reported response time. A negative timeout becomes 0 and expires at once.
    timer_.expires_after(std::clamp(timeout, std::chrono::nanoseconds(0), kMaxTimeout));
    timeout_ = timeout;
  }

  // `request` empty: a connection test only.
  void run(HostPort target, std::string request, std::uint16_t expected_status) {
    request_ = std::move(request);
    expected_status_ = expected_status;
    // Each handler holds a shared_ptr to the operation, which keeps the socket and buffers alive
    // until the last handler has run. The object must therefore be owned by a shared_ptr before
    // run() is called.
    auto self = shared_from_this();
    timer_.async_wait([self](boost::system::error_code ec) {
      // Cancelling the timer in finish() runs this handler with an error, which is not a timeout.
      // An expiry already queued by then is dropped by the check in finish().
      if (!ec) self->finish_unhealthy(self->timeout_text());
    });
    boost::system::error_code ec;
    // A literal address skips the resolver. std::stoul relies on the port being decimal digits,
    // which holds because both probes build it with std::to_string.
    auto address = asio::ip::make_address(target.host, ec);
    if (!ec) {
      connect({tcp::endpoint(address, static_cast<std::uint16_t>(std::stoul(target.port)))});
      return;
    }
    resolver_.async_resolve(target.host, target.port,
                            [self](boost::system::error_code ec, tcp::resolver::results_type results) {
                              // finish() cancels the lookup, but the handler still runs. This test
                              // must come before the one on ec, or the cancellation would be
                              // handled as a failure of its own; the later handlers follow the
                              // same order.
                              if (self->finished_) return;
                              if (ec) return self->finish_unhealthy(ec.message());
                              std::vector<tcp::endpoint> eps;
                              for (const auto& r : results) eps.push_back(r.endpoint());
                              if (eps.empty()) return self->finish_unhealthy("could not resolve to any address");
                              self->connect(std::move(eps));
                            });
  }

  void finish_unhealthy(std::string message) {
    HealthCheckResult r;
    r.error_message = std::move(message);
    finish(std::move(r));
  }

 private:
  std::string timeout_text() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
    // 3000 ms reads "3s" and 2500 ms reads "2500ms"; a part below one millisecond is cut off.
    if (ms % 1000 == 0) return "Health check timed out after " + std::to_string(ms / 1000) + "s";
    return "Health check timed out after " + std::to_string(ms) + "ms";
  }

  void connect(std::vector<tcp::endpoint> eps) {
    auto self = shared_from_this();
    // The addresses are tried in turn until one accepts, all within the single deadline.
    asio::async_connect(socket_, eps, [self](boost::system::error_code ec, const tcp::endpoint&) {
      if (self->finished_) return;
      if (ec) return self->finish_unhealthy(ec.message());
      // With no request to send, an accepted connection is itself the healthy outcome.
      if (self->request_.empty()) {
        HealthCheckResult r;
        r.is_healthy = true;
        return self->finish(std::move(r));
      }
      self->send_request();
    });
  }

  void send_request() {
    auto self = shared_from_this();
    // asio::buffer does not copy, so the text has to stay in request_ unchanged until the write
    // completes.
    asio::async_write(socket_, asio::buffer(request_), [self](boost::system::error_code ec, std::size_t) {
      if (self->finished_) return;
      if (ec) return self->finish_unhealthy(ec.message());
      self->read_head();
    });
  }

  void read_head() {
    auto self = shared_from_this();
    // not_found means the buffer reached its limit without a blank line. The read may also take in
    // some of the body, which stays in head_ and is ignored.
    asio::async_read_until(socket_, asio::dynamic_buffer(head_, kMaxResponseHead), "\r\n\r\n",
                           [self](boost::system::error_code ec, std::size_t) {
                             if (self->finished_) return;
                             if (ec == asio::error::eof) return self->finish_unhealthy("connection closed before message completed");
                             if (ec == asio::error::not_found) return self->finish_unhealthy("response head too large");
                             if (ec) return self->finish_unhealthy(ec.message());
                             self->parse_head();
                           });
  }

  void parse_head() {
    // "HTTP/1.x NNN reason"
    std::string_view line(head_);
    line = line.substr(0, line.find("\r\n"));
    // In "HTTP/1.1 200 OK" index 8 is the space and 9 to 11 are the status digits. The length test
    // comes before the indexing; a line of exactly 12 characters, with no reason text, is
    // accepted.
    if (!starts_with(line, "HTTP/") || line.size() < 12 || line[8] != ' ' ||
        !std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) ||
        (line.size() > 12 && line[12] != ' '))
      return finish_unhealthy("invalid HTTP response");
    auto status = static_cast<std::uint16_t>(std::stoi(std::string(line.substr(9, 3))));
    HealthCheckResult r;
    r.status_code = status;
    r.is_healthy = status == expected_status_;
    if (!r.is_healthy)
      r.error_message = "Expected status code " + std::to_string(expected_status_) + ", got " + std::to_string(status);
    finish(std::move(r));
  }

  // Every outcome ends here, and finished_ makes the callback run at most once. Cancelling the
  // timer and lookup and closing the socket makes the pending handlers complete, which lets go of
  // their references to the operation.
  void finish(HealthCheckResult r) {
    if (finished_) return;
    finished_ = true;
    auto elapsed = std::chrono::steady_clock::now() - start_;
    r.response_time = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
    r.service_name = "unknown";
    r.endpoint = endpoint_;
    timer_.cancel();
    resolver_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    // Moved to a local so that what the callback holds is released on return, not when the last
    // pending handler lets go of the operation.
    auto done = std::move(done_);
    done(std::move(r));
  }

  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string endpoint_;
  ProbeDone done_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::nanoseconds timeout_{0};
  std::string request_;
  std::uint16_t expected_status_ = 200;
  std::string head_;
  bool finished_ = false;
};

class ConnectProbe : public HealthProbe {
 public:
  void check(asio::io_context& io, std::string endpoint, const HealthProbeConfig& config,
             ProbeDone done) const override {
    auto target = split_host_port(connect_address(endpoint));
    auto op = std::make_shared<ProbeOp>(io, endpoint, config.timeout, std::move(done));
    if (!target) {
      // Reported on the context like every other outcome.
      asio::post(io, [op] { op->finish_unhealthy("invalid socket address syntax"); });
      return;
    }
    // The empty request asks for a connection test, in which the expected status is not looked at.
    op->run(std::move(*target), "", 0);
  }
};

class HttpProbe : public HealthProbe {
 public:
  void check(asio::io_context& io, std::string endpoint, const HealthProbeConfig& config,
             ProbeDone done) const override {
    // An endpoint or method that cannot form a request is reported as an error, not as an
    // unhealthy result. This moves `done` away, so it can be used once and only before the ProbeOp
    // takes the callback.
    auto fail = [&](Error e) { asio::post(io, [done = std::move(done), e = std::move(e)] { done(std::unexpected(e)); }); };
    auto parsed = boost::urls::parse_uri(endpoint);
    if (!parsed) return fail(Error::service_mesh("Invalid URI: " + parsed.error().message()));
    if (config.method.empty() ||
        !std::all_of(config.method.begin(), config.method.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
      return fail(Error::service_mesh("Failed to build request: invalid HTTP method"));
    auto url = *parsed;
    // `url` is a view into `endpoint`, so the string is copied here; moving it would leave the
    // view dangling for the code below.
    auto op = std::make_shared<ProbeOp>(io, endpoint, config.timeout, std::move(done));
    auto post_unhealthy = [&](std::string m) { asio::post(io, [op, m = std::move(m)] { op->finish_unhealthy(m); }); };
    if (url.scheme() != "http") {
      if (url.scheme() == "https") return post_unhealthy("https endpoints are not supported by the HTTP health probe");
      return post_unhealthy("invalid URL, scheme is not http");
    }
    std::string host = url.host_type() == boost::urls::host_type::ipv6 ? url.host_ipv6_address().to_string()
                                                                       : std::string(url.encoded_host());
    if (host.empty()) return post_unhealthy("invalid URL, host is empty");
    // Empty only when a port is given but not valid; a URL without one uses 80.
    const auto port = url.has_port() ? util::port_value(url.port()) : std::uint16_t{80};
    std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) target += "?" + std::string(url.encoded_query());
    std::string request = config.method + " " + target + " HTTP/1.1\r\nHost: " +
                          std::string(url.encoded_host_and_port()) + "\r\n\r\n";
    if (!port) return post_unhealthy("invalid port");
    op->run(HostPort{std::move(host), std::to_string(*port)}, std::move(request), config.expected_status);
  }
};

}  // namespace

HealthProbe::~HealthProbe() = default;

// Prefixes are compared case-sensitively, and whatever matches none is a plain TCP check. An https
// endpoint still counts as Http, so it gets that probe's unhealthy result and no connection test.
HealthCheckType classify_endpoint(std::string_view endpoint) noexcept {
  if (starts_with(endpoint, "grpc://") || starts_with(endpoint, "grpcs://")) return HealthCheckType::Grpc;
  if (starts_with(endpoint, "http://") || starts_with(endpoint, "https://")) return HealthCheckType::Http;
  return HealthCheckType::Tcp;
}

std::unique_ptr<HealthProbe> make_http_probe() { return std::make_unique<HttpProbe>(); }
std::unique_ptr<HealthProbe> make_tcp_probe() { return std::make_unique<ConnectProbe>(); }
// A gRPC endpoint is judged only by whether it accepts a connection; no gRPC call is made.
std::unique_ptr<HealthProbe> make_grpc_probe() { return std::make_unique<ConnectProbe>(); }

// Blocks the caller until the private context has no work left. Reading `out` relies on the probe
// having called its callback by then, so a HealthProbe must report every outcome through work on
// `io` or before check() returns.
Result<HealthCheckResult> run_probe(const HealthProbe& probe, std::string endpoint, const HealthProbeConfig& config) {
  asio::io_context io;
  std::optional<Result<HealthCheckResult>> out;
  probe.check(io, std::move(endpoint), config, [&](Result<HealthCheckResult> r) { out = std::move(r); });
  io.run();
  return std::move(*out);
}

}  // namespace zorv::service_mesh

#include "zorv/grpc/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zorv/grpc/framing.h"

namespace zorv::grpc {
namespace {

using namespace std::chrono_literals;

class FixedHandler : public ServiceHandler {
 public:
  explicit FixedHandler(std::string name) : name_(std::move(name)) {}
  Result<std::string> handle(std::string_view method, std::string_view data) override {
    if (method == "Big") return std::string(kMaxResponseMessage, 'x');
    if (method == "Fail") return fail(Error::other("nope"));
    return std::string(method) + ":" + std::string(data);
  }
  std::string service_name() const override { return name_; }

 private:
  std::string name_;
};

// A blocking TCP client with a receive time limit.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until `n` bytes came, the peer closed, or `limit` passed.
  std::string receive(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

GrpcConfig config_on_any_port() {
  GrpcConfig c;
  c.port = 0;
  return c;
}

struct Running {
  explicit Running(GrpcConfig c = config_on_any_port(), ServerTimeouts t = {}) : server(std::move(c), t) {
    server.registry().register_handler(std::make_shared<FixedHandler>("svc"));
    auto started = server.start();
    EXPECT_TRUE(started) << started.error().message();
  }
  std::uint16_t port() const { return *server.bound_port(); }
  GrpcServer server;
};

TEST(GrpcServer, StartRefusals) {
  struct Case {
    std::string addr;
    bool tls;
    std::uint32_t permits;
    std::string message;
  };
  const Case cases[] = {
      {"localhost", false, 100, "gRPC error: Server error: Invalid address: invalid socket address syntax"},
      {"::1", false, 100, "gRPC error: Server error: Invalid address: invalid socket address syntax"},
      {"127.0.0.1", true, 100, "gRPC error: Server error: TLS is not supported by this server (enable_tls must be false)"},
      {"127.0.0.1", false, 0, "gRPC error: Server error: max_concurrent_requests must be at least 1"},
  };
  for (const auto& c : cases) {
    GrpcConfig config = config_on_any_port();
    config.addr = c.addr;
    config.enable_tls = c.tls;
    config.max_concurrent_requests = c.permits;
    GrpcServer s(config);
    auto r = s.start();
    ASSERT_FALSE(r) << c.addr;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(s.is_running());
  }
  GrpcConfig v6 = config_on_any_port();
  v6.addr = "[::1]";
  GrpcServer s(v6);
  auto r = s.start();
  // Machines without IPv6 loopback refuse the bind, not the syntax.
  if (!r) {
    EXPECT_TRUE(r.error().message().starts_with("gRPC error: Server error: Failed to bind [::1]:0: "));
  }
}

TEST(GrpcServer, StopWithoutStartAndTwice) {
  GrpcServer s(config_on_any_port());
  EXPECT_TRUE(s.stop());
  EXPECT_TRUE(s.start());
  EXPECT_TRUE(s.is_running());
  EXPECT_TRUE(s.stop());
  EXPECT_TRUE(s.stop());
  EXPECT_FALSE(s.is_running());
}

TEST(GrpcServer, ServesAndCounts) {
  Running r;
  {
    Peer p(r.port());
    ASSERT_TRUE(p.connected());
    p.send(":path /svc/Say\r\n\r\nhello");
    EXPECT_EQ(p.receive(79), grpc_success_response("Say:hello"));
    p.send(":path /svc/Fail\r\n\r\n");
    std::string frame = grpc_error_response("nope");
    EXPECT_EQ(p.receive(frame.size()), frame);
  }
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (stats_snapshot(r.server.stats()).active_connections && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  GrpcStats s = stats_snapshot(r.server.stats());
  EXPECT_EQ(s.requests_received, 2u);
  EXPECT_EQ(s.requests_completed, 1u);
  EXPECT_EQ(s.requests_failed, 1u);
  EXPECT_EQ(s.bytes_received, 5u);
  EXPECT_EQ(s.bytes_sent, 9u);
  EXPECT_EQ(s.active_connections, 0u);
}

TEST(GrpcServer, ResponseTooLargeForTheLengthFieldIsAnErrorFrame) {
  Running r;
  Peer p(r.port());
  p.send(":path /svc/Big\r\n\r\n");
  std::string frame = grpc_error_response("Response too large: 16777216 bytes (max: 16777215)");
  EXPECT_EQ(p.receive(frame.size()), frame);
  p.send(":path /svc/Say\r\n\r\n");  // the connection stays open
  EXPECT_EQ(p.receive(79), grpc_success_response("Say:"));
}

TEST(GrpcServer, RefusedContentLengthClosesTheConnection) {
  for (std::string line : {"content-length: 99999999999", "content-length: x"}) {
    Running r;
    Peer p(r.port());
    p.send(":path /svc/Say\r\n" + line + "\r\n\r\n");
    std::string got = p.receive(1 << 20);
    EXPECT_TRUE(got.find("grpc-status: 2") != std::string::npos) << got;
    EXPECT_TRUE(p.closed());
  }
}

TEST(GrpcServer, IdleConnectionsTimeOut) {
  Running r(config_on_any_port(), ServerTimeouts{200ms, 1000ms});
  Peer idle(r.port());
  Peer partial(r.port());
  partial.send(":path /svc/Say\r\n");  // a header that never ends
  EXPECT_EQ(idle.receive(1, 3000ms), "");
  EXPECT_TRUE(idle.closed());
  EXPECT_EQ(partial.receive(1, 3000ms), "");
  EXPECT_TRUE(partial.closed());
}

TEST(GrpcServer, ConnectionLimitHoldsFurtherConnections) {
  GrpcConfig c = config_on_any_port();
  c.max_concurrent_requests = 1;
  Running r(c);
  auto first = std::make_unique<Peer>(r.port());
  first->send(":path /svc/A\r\n\r\n");
  EXPECT_EQ(first->receive(77), grpc_success_response("A:"));
  Peer second(r.port());
  ASSERT_TRUE(second.connected());
  second.send(":path /svc/B\r\n\r\n");
  EXPECT_EQ(second.receive(1, 300ms), "");  // accepted by the kernel, not served
  first.reset();
  EXPECT_EQ(second.receive(77), grpc_success_response("B:"));
}

TEST(GrpcServer, SecondStartRebindsAndStopClosesTheListener) {
  Running r;
  ASSERT_TRUE(r.server.start());  // replaces the first listener
  EXPECT_TRUE(r.server.is_running());
  ASSERT_TRUE(r.server.stop());
  Peer p(*r.server.bound_port());
  EXPECT_FALSE(p.connected());
}

TEST(Registry, ReplacesAndLooksUpByteForByte) {
  ServiceRegistry reg;
  EXPECT_TRUE(reg.list_services().empty());
  auto first = std::make_shared<FixedHandler>("Echo");
  auto second = std::make_shared<FixedHandler>("Echo");
  reg.register_handler(first);
  reg.register_handler(second);
  reg.register_handler(std::make_shared<FixedHandler>("echo"));
  EXPECT_EQ(reg.list_services().size(), 2u);
  EXPECT_EQ(reg.get_handler("Echo"), second);
  EXPECT_EQ(reg.get_handler("echo ").get(), nullptr);
  ServiceRegistry copy = reg;
  copy.register_handler(std::make_shared<FixedHandler>(""));
  EXPECT_NE(reg.get_handler(""), nullptr);
}

TEST(Registry, RefusesToBlockOnARuntimeThread) {
  ServiceRegistry reg;
  rt::DrivingMark mark;
  EXPECT_THROW(reg.register_handler(std::make_shared<FixedHandler>("x")), rt::InternalFault);
  EXPECT_THROW(reg.list_services(), rt::InternalFault);
}

}  // namespace
}  // namespace zorv::grpc

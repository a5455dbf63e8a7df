/*
 * Runs the WebSocket client over real loopback sockets and checks its results, error texts and
 * counters. Cases about normal traffic talk to a real server in the same process; cases about the
 * handshake itself use hand-written peers that read the raw request and choose the answer. Server
 * and peers work on other threads, so a test polls with eventually before it compares a counter or
 * state that the far side changes. Servers are declared before the clients that use them, so that
 * a client is destroyed first.
 */
#include "zorv/ws/client.h"

#include <gtest/gtest.h>

#include <boost/beast/websocket/detail/hybi13.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "support/silent_peer.h"
#include "zorv/ws/server.h"

namespace zorv::ws {
namespace {

using testing::added_since;
using testing::eventually;
using testing::proc_entries;

// A started server on loopback and the URL that reaches it. The port is known only once start has
// bound it, so url is built afterwards.
struct LiveServer {
  LiveServer() : server(ServerConfig{"127.0.0.1", 1000, 30, 60, 65536, 25, 0}) {
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(server.start());
    url = "ws://127.0.0.1:" + std::to_string(server.local_ports().at(0)) + "/chat?room=1";
  }
  Server server;
  std::string url;
};

TEST(WsClient, SendsTextAndBinaryAndCloseSendsACloseFrame) {
  LiveServer live;
  Client c(live.url, ClientConfig{});
  auto before = c.stats();
  EXPECT_EQ(before.total_connections, 0u);
  EXPECT_FALSE(before.last_connected_at);
  ASSERT_TRUE(c.connect());
  EXPECT_TRUE(c.is_connected());
  ASSERT_TRUE(c.connect());  // already connected: nothing happens
  EXPECT_EQ(c.stats().total_connections, 1u);
  ASSERT_TRUE(eventually([&] { return live.server.active_session_count() == 1; }));

  // Three messages with 5 + 2 + 0 = 7 payload bytes: an empty message counts as a message but adds
  // no bytes.
  ASSERT_TRUE(c.send_text("hello"));
  ASSERT_TRUE(c.send("\x01\x02"));
  ASSERT_TRUE(c.send(""));
  ASSERT_TRUE(eventually([&] { return live.server.stats().total_messages_received == 3; }));
  EXPECT_EQ(live.server.stats().total_bytes_received, 7u);
  ASSERT_TRUE(eventually([&] { return c.stats().total_messages_received == 2; }));  // the two echoes
  auto st = c.stats();
  EXPECT_EQ(st.total_messages_sent, 3u);
  EXPECT_EQ(st.total_bytes_sent, 7u);
  // The echoes carry 2 + 0 bytes, those of the two send calls; the 5 bytes of the text message do
  // not come back.
  EXPECT_EQ(st.total_bytes_received, 2u);

  c.close();
  EXPECT_FALSE(c.is_connected());
  // A close frame, not a dropped connection: the session ends without a protocol error.
  ASSERT_TRUE(eventually([&] { return live.server.active_session_count() == 0; }));
  EXPECT_EQ(live.server.stats().message_errors, 0u);
  auto not_connected = c.send("x");
  ASSERT_FALSE(not_connected);
  EXPECT_EQ(not_connected.error().message(), "WebSocket error: Connection error: Not connected to WebSocket server");
  c.close();  // twice is fine

  // The same client connects again after close, and its counters carry on: this is connection 2,
  // as the repeated connect above did not count.
  ASSERT_TRUE(c.connect());
  EXPECT_EQ(c.stats().total_connections, 2u);
}

TEST(WsClient, FailedConnectsReportTheCauseAndChangeNothing) {
  struct Case {
    std::string url;
    std::string prefix;
  };
  const std::string failed = "WebSocket error: Connection error: Failed to connect to WebSocket server: ";
  // Port 1 is expected to have no listener, the second URL parses but has the wrong scheme, and
  // 99999 is above the highest port, 65535, so that URL is already invalid.
  const Case cases[] = {
      {"ws://127.0.0.1:1/", failed + "Connection refused"},
      {"http://127.0.0.1:1/", failed + "URL scheme not supported"},
      {"not a url", "WebSocket error: Connection error: Invalid WebSocket URL: "},
      {"ws://127.0.0.1:99999/", "WebSocket error: Connection error: Invalid WebSocket URL: "},
  };
  for (const auto& c : cases) {
    Client client(c.url, ClientConfig{});
    auto r = client.connect();
    ASSERT_FALSE(r) << c.url;
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // end of the message free.
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
    EXPECT_FALSE(client.is_connected());
    auto st = client.stats();
    EXPECT_EQ(st.total_connections, 0u);
    // A connect that fails is reported through its result alone; the error counter stays at zero.
    EXPECT_EQ(st.connection_errors, 0u);
  }
}

// Answers one upgrade request with 101 and the given extra header lines, then
// answers the client's close frame and hangs up.
class RawUpgradeServer {
 public:
  // The socket listens and port_ is set before the thread starts, so url() is valid and a client
  // can connect as soon as the constructor returns.
  explicit RawUpgradeServer(std::string extra) : extra_(std::move(extra)) {
    listener_ = zorv::testing::listen_on_loopback(1, port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread still blocked in accept when no client came. The descriptor is
  // closed only after the join, since serve uses it until then.
  ~RawUpgradeServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    // Bounds each recv to 10 seconds, so that a silent client cannot hold up the join in the
    // destructor for good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request.push_back(c);
    const std::string field = "Sec-WebSocket-Key: ";
    std::size_t at = request.find(field) + field.size();
    std::string key = request.substr(at, request.find("\r\n", at) - at);
    // The client checks this value against the key it sent. With a correct one, the extra header
    // lines alone decide whether the handshake succeeds.
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
    // extra_ brings its own line end, so the last "\r\n" forms the blank line that ends the
    // headers, also when extra_ is empty.
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         std::string(accept.data(), accept.size()) + "\r\n" + extra_ + "\r\n";
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    char frame[256];
    if (::recv(fd, frame, sizeof frame, 0) > 0) {  // the client's close frame: answer it
      // 0x88 is fin with opcode 8, close; the zero length means no status code, and a server's
      // frames carry no mask.
      const char close_frame[2] = {'\x88', '\x00'};
      ::send(fd, close_frame, sizeof close_frame, MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  std::string extra_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(WsClient, AnExtensionThatWasNotOfferedFailsTheConnection) {
  struct Case {
    std::string extra;
    std::string error;  // empty: connects
  };
  const Case cases[] = {
      {"", ""},
      {"Sec-WebSocket-Extensions: permessage-deflate\r\n",
       "WebSocket error: Connection error: Failed to connect to WebSocket server: "
       "the server accepted an extension that was not offered"},
      {"Sec-WebSocket-Extensions: x-unknown; level=1\r\n",
       "WebSocket error: Connection error: Failed to connect to WebSocket server: "
       "the server accepted an extension that was not offered"},
  };
  for (const auto& k : cases) {
    RawUpgradeServer server(k.extra);
    Client c(server.url(), ClientConfig{});
    auto r = c.connect();
    if (k.error.empty()) {
      EXPECT_TRUE(r) << k.extra;
      EXPECT_TRUE(c.is_connected());
    } else {
      ASSERT_FALSE(r) << k.extra;
      EXPECT_EQ(r.error().message(), k.error);
      EXPECT_FALSE(c.is_connected());
      EXPECT_EQ(c.stats().total_connections, 0u);
    }
    // Ends the connection while the server thread waits in recv, so its destructor need not sit
    // out the receive timeout.
    c.close();
  }
}

TEST(WsClient, HandshakeCarriesExactlyTheFiveHeaders) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // sin_port stays 0, so the kernel picks a free port, which getsockname then writes back into the
  // same struct.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // Filled by the peer thread and read here only after the join, so it needs no lock.
  std::string request;
  std::thread peer([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request.push_back(c);
    // Any refusal would do: the request is what is tested, and the 403 makes connect return.
    std::string no = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    ::send(fd, no.data(), no.size(), MSG_NOSIGNAL);
    ::close(fd);
  });
  std::string port = std::to_string(ntohs(a.sin_port));
  // The user and password in the URL must show up neither in the error text nor as an additional
  // header.
  Client c("ws://user:secret@127.0.0.1:" + port + "/path?q=1", ClientConfig{});
  auto r = c.connect();
  peer.join();
  ::close(listener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
  std::vector<std::string> names;
  std::size_t pos = request.find("\r\n") + 2;
  EXPECT_EQ(request.substr(0, pos), "GET /path?q=1 HTTP/1.1\r\n");
  // Stops 2 bytes before the end, where the blank line begins, so each pass sees one whole header
  // line.
  while (pos < request.size() - 2) {
    auto end = request.find("\r\n", pos);
    std::string line = request.substr(pos, end - pos);
    names.push_back(line.substr(0, line.find(':')));
    if (names.back() == "Host") {
      EXPECT_EQ(line, "Host: 127.0.0.1:" + port);
    }
    if (names.back() == "Connection") {
      EXPECT_EQ(line, "Connection: Upgrade");
    }
    pos = end + 2;
  }
  // Sorted because header order is free; a repeated header would still show as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                             "Upgrade"}));
}

TEST(WsClient, ConnectCloseCyclesLeaveNoThreadOrDescriptorBehind) {
  LiveServer live;
  Client c(live.url, ClientConfig{});
  // One full cycle before the baseline, so that whatever the first connection sets up for good is
  // not taken for a leak.
  ASSERT_TRUE(c.connect());
  c.close();
  ASSERT_TRUE(eventually([&] { return live.server.active_session_count() == 0; }));
  const auto fds = proc_entries("/proc/self/fd");
  const auto threads = proc_entries("/proc/self/task");
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(c.connect()) << i;
    ASSERT_TRUE(c.send("ping"));
    c.close();
  }
  ASSERT_TRUE(eventually([&] { return live.server.active_session_count() == 0; }));
  // The server's ends of the sockets are in this process too and close in their own time, hence
  // the polling. Threads are compared at once: one that outlives close fails the test.
  EXPECT_TRUE(eventually([&] { return added_since(fds, "/proc/self/fd").empty(); }));
  EXPECT_EQ(added_since(threads, "/proc/self/task"), std::vector<std::string>{});
  // The warm-up connection plus the 100 of the loop.
  EXPECT_EQ(c.stats().total_connections, 101u);
}

TEST(WsClient, ServerThatEndsTheConnectionClearsTheFlag) {
  LiveServer live;
  Client c(live.url, ClientConfig{});
  ASSERT_TRUE(c.connect());
  ASSERT_TRUE(eventually([&] { return live.server.active_session_count() == 1; }));
  ASSERT_TRUE(live.server.stop());
  // The test neither sends nor closes here, so the client has to notice the end of the connection
  // by itself.
  EXPECT_TRUE(eventually([&] { return !c.is_connected(); }));
  auto r = c.send("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "WebSocket error: Connection error: Not connected to WebSocket server");
}

}  // namespace
}  // namespace zorv::ws

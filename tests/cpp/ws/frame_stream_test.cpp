#include "zorv/ws/impl/frame_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <thread>

namespace zorv::ws::impl {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A frame that the socket takes only in part must reach the peer whole: a
// write that comes meanwhile (a pong Beast answers inside a read) waits until
// the rest of the frame is out, even when the rest is sent later by another
// handler of the connection's thread.
TEST(FrameStream, AFrameSentInPartHoldsOtherWritesUntilItsRestIsOut) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));

  int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  int small = 4096;  // set before connecting, so the window stays small
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval bound{20, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(acceptor.local_endpoint().port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  tcp::socket accepted = acceptor.accept();
  accepted.set_option(asio::socket_base::send_buffer_size(4096));
  FrameStream stream(std::move(accepted));

  // Larger than any socket buffer here, so the first send cannot take it all.
  const std::string payload(8u << 20, 'x');
  unsigned char header[10];
  const asio::const_buffer head(header, FrameStream::binary_header(payload.size(), header));
  const asio::const_buffer body(payload.data(), payload.size());
  const std::size_t sent = stream.try_send(head, body);
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, head.size() + body.size());

  const std::string pong("\x8a\x00", 2);
  bool pong_written = false;
  stream.async_write_some(asio::buffer(pong), [&](boost::system::error_code ec, std::size_t n) {
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(n, pong.size());
    pong_written = true;
  });
  io.poll();
  EXPECT_FALSE(pong_written);

  // The rest follows in a handler of its own, as the session task sends it.
  boost::system::error_code rest_error = asio::error::would_block;
  asio::post(io, [&] {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { rest_error = co_await stream.write_rest(head, body, sent); },
                   asio::detached);
  });

  const std::size_t expected = head.size() + body.size() + pong.size();
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    while (received.size() < expected) {
      ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  io.run_for(std::chrono::seconds(20));
  reader.join();
  ::close(peer);

  EXPECT_FALSE(rest_error) << rest_error.message();
  EXPECT_TRUE(pong_written);
  ASSERT_EQ(received.size(), expected);
  const std::string frame = std::string(static_cast<const char*>(head.data()), head.size()) + payload;
  EXPECT_TRUE(received.compare(0, frame.size(), frame) == 0) << "the frame was broken into";
  EXPECT_EQ(received.substr(frame.size()), pong);
}

}  // namespace
}  // namespace zorv::ws::impl

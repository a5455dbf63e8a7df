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
#include <vector>

namespace zorv::ws::impl {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Wire bytes as frames: opcode, fin and payload of each, and where each began.
struct WireFrame {
  unsigned opcode;
  bool fin;
  std::string payload;
  std::size_t at;
};
std::vector<WireFrame> parse_frames(const std::string& wire) {
  std::vector<WireFrame> out;
  std::size_t i = 0;
  while (i + 2 <= wire.size()) {
    const std::size_t at = i;
    const auto b0 = static_cast<unsigned char>(wire[i]), b1 = static_cast<unsigned char>(wire[i + 1]);
    std::uint64_t len = b1 & 0x7f;
    i += 2;
    if (len == 126) {
      len = (std::uint64_t{static_cast<unsigned char>(wire[i])} << 8) | static_cast<unsigned char>(wire[i + 1]);
      i += 2;
    } else if (len == 127) {
      len = 0;
      for (int k = 0; k < 8; ++k) len = (len << 8) | static_cast<unsigned char>(wire[i + k]);
      i += 8;
    }
    if (i + len > wire.size()) break;
    out.push_back({b0 & 0x0fu, (b0 & 0x80) != 0, wire.substr(i, len), at});
    i += len;
  }
  EXPECT_EQ(i, wire.size()) << "bytes left over that make no frame";
  return out;
}

std::string gather(const OutgoingFrames& frames, std::size_t from, std::size_t to) {
  std::string out;
  while (from < to) {
    const auto buffers = frames.buffers(from, to);
    std::size_t got = 0;
    for (const auto& b : buffers) {
      out.append(static_cast<const char*>(b.iov_base), b.iov_len);
      got += b.iov_len;
    }
    if (got == 0) break;
    from += got;
  }
  return out;
}

// A message goes in frames of at most 16 KiB: one frame when it fits,
// else a first binary fragment, continuations, and fin on the last alone.
// Any cut of the wire bytes (a send that took part of them) joins up again.
TEST(OutgoingFrames, AMessageGoesInFragmentsOfAtMost16KiBThatJoinUpAgain) {
  const std::size_t k = OutgoingFrames::kFragment;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{125}, std::size_t{126}, k - 1, k, k + 1,
                           3 * k, (std::size_t{1} << 20) + 7, std::size_t{5} << 20}) {
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 131 + 7);
    const OutgoingFrames frames(payload);
    const std::string wire = gather(frames, 0, frames.size());
    ASSERT_EQ(wire.size(), frames.size()) << size;
    const auto parsed = parse_frames(wire);
    ASSERT_EQ(parsed.size(), size <= k ? 1u : (size + k - 1) / k) << size;
    std::string joined;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].opcode, i == 0 ? 0x2u : 0x0u) << size << " frame " << i;
      EXPECT_EQ(parsed[i].fin, i + 1 == parsed.size()) << size << " frame " << i;
      EXPECT_LE(parsed[i].payload.size(), k);
      EXPECT_TRUE(frames.at_frame_start(parsed[i].at));
      EXPECT_EQ(frames.frame_end(parsed[i].at), i + 1 < parsed.size() ? parsed[i + 1].at : wire.size());
      joined += parsed[i].payload;
    }
    EXPECT_TRUE(joined == payload) << size;
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, k + 2, k + 5, wire.size() / 2, wire.size() - 1}) {
      if (cut >= wire.size()) continue;
      EXPECT_FALSE(frames.at_frame_start(cut) && parse_frames(wire.substr(0, cut)).empty()) << size << " cut " << cut;
      EXPECT_TRUE(gather(frames, 0, cut) + gather(frames, cut, wire.size()) == wire) << size << " cut " << cut;
    }
  }
  // One send takes up to 512 whole fragments (8 MiB), as many as one
  // system call's buffers hold.
  const std::string big(std::size_t{16} << 20, 'x');
  const OutgoingFrames long_message(big);
  const auto first = long_message.buffers(0, long_message.size());
  std::size_t first_bytes = 0;
  for (const auto& b : first) first_bytes += b.iov_len;
  EXPECT_EQ(first.count, OutgoingFrames::kMaxBuffers);
  EXPECT_EQ(first_bytes, OutgoingFrames::kMaxBuffers / 2 * (k + 4));
  EXPECT_TRUE(long_message.at_frame_start(first_bytes));
  const std::string close("\x88\x02\x03\xe8", 4);
  const OutgoingFrames whole = OutgoingFrames::whole(close);
  EXPECT_EQ(gather(whole, 0, whole.size()), close);
  EXPECT_FALSE(whole.at_frame_start(2));
}

// A message that the socket takes only in part reaches the peer in whole
// frames: a write that comes meanwhile (a pong Beast answers inside a read)
// waits for the frame already begun, goes out at its end, and the rest of
// the message follows, even when the rest is sent by another handler of the
// connection's thread.
TEST(FrameStream, AWriteThatComesWhileAMessageGoesOutGoesAtTheNextFrameBoundary) {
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
  std::string payload(8u << 20, 'x');
  for (std::size_t i = 0; i < payload.size(); i += 997) payload[i] = static_cast<char>(i);
  const OutgoingFrames frames(payload);
  const std::size_t sent = stream.try_send(frames);
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, frames.size());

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
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { rest_error = co_await stream.write_rest(frames, sent); },
                   asio::detached);
  });

  const std::size_t expected = frames.size() + pong.size();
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
  const std::size_t boundary = frames.at_frame_start(sent) ? sent : frames.frame_end(sent);
  EXPECT_EQ(received.substr(boundary, pong.size()), pong) << "the pong did not go at the end of the frame begun";
  const std::string wire = gather(frames, 0, frames.size());
  EXPECT_TRUE(received.substr(0, boundary) + received.substr(boundary + pong.size()) == wire)
      << "a frame was broken into";
}
}  // namespace
}  // namespace zorv::ws::impl

namespace zorv::ws::impl {
namespace {

// The kernel's unsent bound follows the peer's pace: a wait for a full
// socket shows how long the peer took to read half the bound; one far
// shorter than the drain time doubles it (never past the most), one longer
// than half of it halves it (never below the least), and one between keeps
// it. A long wait after which the send takes the whole bound was the
// thread's, not the peer's: it doubles the bound. A slow reader thus keeps
// the least bound, a fast one gets the most, also among many connections.
TEST(FrameStream, TheKernelsUnsentBoundFollowsThePeersPace) {
  using std::chrono::microseconds;
  constexpr std::size_t kLeast = 128 * 1024, kMost = 4 * 1024 * 1024;
  const auto drain = std::chrono::duration_cast<microseconds>(FrameStream::kUnsentDrainTime);
  struct Case {
    std::size_t bound;
    microseconds waited;
    std::size_t took;
    std::size_t next;
  };
  const std::size_t some = 1000;  // a send after the wait that took less than the bound
  for (const Case& c : {Case{kLeast, microseconds(50), some, 2 * kLeast},
                        Case{kLeast, drain / 8 - microseconds(1), some, 2 * kLeast},
                        Case{kLeast, drain / 8, some, kLeast}, Case{kLeast, drain / 2, some, kLeast},
                        Case{kLeast, drain / 2 + microseconds(1), some, kLeast},
                        Case{kLeast, drain * 100, 0, kLeast}, Case{kMost / 2, microseconds(0), some, kMost},
                        Case{kMost, microseconds(0), kMost, kMost}, Case{3 * kMost / 4, microseconds(0), some, kMost},
                        Case{kMost, drain, some, kMost / 2}, Case{3 * kLeast / 2, drain, some, kLeast},
                        Case{kMost, drain / 4, some, kMost}, Case{kLeast, drain * 100, kLeast, 2 * kLeast},
                        Case{kMost / 4, drain, kMost / 4 + 1, kMost / 2}, Case{kMost / 4, drain, kMost / 4 - 1, kMost / 8},
                        Case{kMost, drain * 100, kMost, kMost}})
    EXPECT_EQ(FrameStream::next_unsent_bound(c.bound, c.waited, c.took, kLeast, kMost), c.next)
        << c.bound << " after " << c.waited.count() << " us, then " << c.took << " bytes";
}

}  // namespace
}  // namespace zorv::ws::impl

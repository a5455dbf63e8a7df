#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "zorv/ws/server.h"

namespace zorv::ws {
namespace {

using testing::eventually;
using testing::RawPeer;

// Broadcast message `seq`: its number in 8 digits, then filler of one letter,
// in sizes that cover the three header forms and frames larger than a socket
// buffer.
std::size_t message_size(std::uint64_t seq) {
  static const std::size_t sizes[] = {8,   100, 125, 126, 127,   1000, 65535, 8,  9, 10, 3000, 11,
                                      200000, 12, 13,  14,  65536, 15,   16,    17, 18, 19, 20, 21};
  return sizes[seq % std::size(sizes)];
}
std::string message(std::uint64_t seq) {
  std::string m = std::to_string(seq);
  m.insert(0, 8 - m.size(), '0');
  m.resize(message_size(seq), static_cast<char>('a' + seq % 26));
  return m;
}

// A peer that reads everything the server sends, a little at a time, and
// checks each message as it comes.
struct Peer {
  explicit Peer(std::uint16_t port) : raw(port) {}
  RawPeer raw;
  std::string in;          // bytes not parsed yet
  std::string assembling;  // a fragmented message so far
  bool fragmented = false;
  std::vector<std::uint64_t> seqs;
  std::vector<std::string> large;  // messages longer than any of message()'s, kept whole
  std::vector<std::string> pongs;
  std::string fault;  // the first fault seen
  bool closed = false;
  std::uint16_t close_code = 0;
  bool eof = false;

  void fail(const std::string& what) {
    if (fault.empty()) fault = what;
  }
  void take(const std::string& m) {
    if (m.size() > (1u << 20)) return large.push_back(m);
    if (m.size() < 8) return fail("a message of " + std::to_string(m.size()) + " bytes");
    std::uint64_t seq = std::stoull(m.substr(0, 8));
    std::string want = message(seq);
    if (m != want) return fail("message " + std::to_string(seq) + " broken");
    if (!seqs.empty() && seq <= seqs.back())
      return fail("message " + std::to_string(seq) + " after " + std::to_string(seqs.back()));
    seqs.push_back(seq);
  }
  // Parses the frames read so far (the bytes taken leave `in` at the end).
  void parse() {
    std::size_t at = 0;
    parse_from(at);
    in.erase(0, at);
  }
  void parse_from(std::size_t& at) {
    for (;;) {
      const std::size_t left = in.size() - at;
      if (left < 2) return;
      const auto b0 = static_cast<unsigned char>(in[at]), b1 = static_cast<unsigned char>(in[at + 1]);
      if (b1 & 0x80) return fail("a masked server frame");
      std::size_t head = 2;
      std::uint64_t n = b1 & 0x7f;
      if (n == 126) head = 4;
      if (n == 127) head = 10;
      if (left < head) return;
      if (n >= 126) {
        n = 0;
        for (std::size_t i = 2; i < head; ++i) n = (n << 8) | static_cast<unsigned char>(in[at + i]);
      }
      if (n > (1u << 24)) return fail("a frame of " + std::to_string(n) + " bytes");
      if (left < head + n) return;
      std::string payload = in.substr(at + head, n);
      at += head + n;
      const bool fin = b0 & 0x80;
      switch (b0 & 0x0f) {
        case 0x2:
          if (fragmented) return fail("a message inside a message");
          if (fin)
            take(payload);
          else
            assembling = std::move(payload), fragmented = true;
          break;
        case 0x0:
          if (!fragmented) return fail("a continuation without a message");
          assembling += payload;
          if (fin) take(assembling), fragmented = false;
          break;
        case 0xA:
          pongs.push_back(std::move(payload));
          break;
        case 0x8:
          closed = true;
          close_code = payload.size() >= 2 ? static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                                        static_cast<unsigned char>(payload[1]))
                                           : 0;
          break;
        default:
          return fail("opcode " + std::to_string(b0 & 0x0f));
      }
    }
  }
  // Reads what is there, at most `most` bytes.
  void read_some(std::size_t most) {
    char buf[16384];
    while (most > 0) {
      ssize_t r = ::recv(raw.fd(), buf, std::min(most, sizeof buf), MSG_DONTWAIT);
      if (r == 0) eof = true;
      if (r <= 0) break;
      in.append(buf, static_cast<std::size_t>(r));
      most -= static_cast<std::size_t>(r);
    }
    parse();
  }
};

// Sessions on every I/O thread, each group past its first wake parts (8,
// 16), the peers reading in bursts so that queues fill and some broadcasts
// are refused, while they ping: every peer gets exactly the messages its
// queue accepted, in order and whole, and every pong.
TEST(WsBroadcast, EveryPeerGetsWhatItsQueueAcceptedInOrderAndWhole) {
  constexpr int kPeers = 130;
  constexpr std::uint64_t kMessages = 150;
  constexpr int kPings = 5;
  ServerConfig config;
  config.port = 0;
  config.heartbeat_interval = config.heartbeat_timeout = 3600;  // no sweep pings in the way
  Server s(config);
  ASSERT_TRUE(s.start());
  const std::uint16_t port = s.local_ports().at(0);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<Peer>(port));
    int small = 65536;
    ::setsockopt(peers.back()->raw.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(peers.back()->raw.handshake(), "HTTP/1.1 101 Switching Protocols") << i;
  }
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == kPeers; }, std::chrono::seconds(30)));

  // The reader owns the peers until it ends: when every accepted message and
  // every pong is in, or at the deadline.
  std::atomic<std::uint64_t> target{~std::uint64_t{0}};
  auto received = [&] {
    std::uint64_t n = 0;
    for (auto& p : peers) n += p->seqs.size();
    return n;
  };
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      // Phases of reading and of silence, so that the server's socket
      // buffers fill and drain again and again.
      const bool reading = (std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(20)) % 2;
      if (reading || target.load() != ~std::uint64_t{0})
        for (auto& p : peers) p->read_some(1 << 20);
      bool pongs_in = true;
      for (auto& p : peers) pongs_in = pongs_in && p->pongs.size() >= static_cast<std::size_t>(kPings);
      if (pongs_in && received() >= target.load()) return;

      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::uint64_t> accepted;
  std::uint64_t total_accepted = 0;
  for (std::uint64_t seq = 0; seq < kMessages; ++seq) {
    accepted.push_back(s.broadcast(message(seq)));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    total_accepted += accepted.back();
    if (seq % 30 == 0) {
      for (auto& p : peers) EXPECT_TRUE(p->raw.send_frame(0x9, "ping" + std::to_string(seq / 30)));
    }
  }
  target.store(total_accepted);
  reader.join();
  EXPECT_EQ(received(), total_accepted);
  std::vector<std::string> pings;
  for (int i = 0; i < kPings; ++i) pings.push_back("ping" + std::to_string(i));
  for (int i = 0; i < kPeers; ++i) {
    auto& p = *peers[i];
    EXPECT_EQ(p.fault, "") << "peer " << i;
    EXPECT_EQ(p.pongs, pings) << "peer " << i;
    for (std::uint64_t seq = 0; seq < kMessages; ++seq)
      if (accepted[seq] == kPeers) {
        EXPECT_TRUE(std::find(p.seqs.begin(), p.seqs.end(), seq) != p.seqs.end()) << "peer " << i << " seq " << seq;
      }
  }
  EXPECT_EQ(s.active_session_count(), static_cast<std::uint64_t>(kPeers));
}

// Reads until `done` holds for the peer, or 30 s pass.
template <class Done>
bool read_until(Peer& p, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && p.fault.empty() && !p.eof && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{p.raw.fd(), POLLIN, 0};
    ::poll(&pfd, 1, 50);
    p.read_some(1 << 20);
  }
  return done();
}

ServerConfig quiet_server() {
  ServerConfig config;
  config.port = 0;
  config.heartbeat_interval = config.heartbeat_timeout = 3600;  // no sweep pings in the way
  return config;
}

// A peer that reads nothing: the first message goes out in part and its rest
// waits; behind it the queue takes exactly its capacity, and refuses the
// next. A close asked for then drops what is still queued: once the peer
// reads again it gets the rest of the message under way, with the answer to
// its ping between two of its frames, and the close.
TEST(WsBroadcast, BehindAFramePartlySentTheQueueTakesExactlyItsCapacityAndACloseDropsThem) {
  Server s(quiet_server());
  ASSERT_TRUE(s.start());
  Peer p(s.local_ports().at(0));
  int small = 65536;
  ::setsockopt(p.raw.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(p.raw.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
  auto session = s.session_manager().sessions().at(0);

  // Larger than any socket buffer here (4 MiB at most on each side).
  const std::string big = "00000000" + std::string(12u << 20, '*');
  ASSERT_EQ(s.broadcast(big), 1u);
  ASSERT_TRUE(eventually([&] { return session->queue().size() == 0; }));  // taken, its rest waiting
  std::uint64_t seq = 1;
  for (; seq <= SessionQueue::kCapacity; ++seq) ASSERT_EQ(s.broadcast(message(seq)), 1u) << seq;
  EXPECT_EQ(s.broadcast(message(seq)), 0u);  // full
  EXPECT_EQ(session->queue().size(), SessionQueue::kCapacity);
  ASSERT_TRUE(p.raw.send_frame(0x9, "p1"));
  ASSERT_TRUE(SessionManager::close_session(*session));

  EXPECT_TRUE(read_until(p, [&] { return p.closed; }));
  EXPECT_EQ(p.fault, "");
  ASSERT_EQ(p.large.size(), 1u);
  EXPECT_TRUE(p.large[0] == big) << "the first message";
  EXPECT_EQ(p.seqs, std::vector<std::uint64_t>{});
  EXPECT_EQ(p.pongs, std::vector<std::string>{"p1"});
  EXPECT_TRUE(p.closed);
  EXPECT_EQ(p.close_code, 1000);
}

// A payload the caller keeps (broadcast_kept): it goes out whole to a peer
// that reads and to one that stops reading for a while, stays alive while
// the second has not had it all, and goes when the last send ends.
TEST(WsBroadcast, AKeptPayloadGoesOutWholeAndItsKeeperGoesWhenTheLastSendEnds) {
  Server s(quiet_server());
  ASSERT_TRUE(s.start());
  Peer reading(s.local_ports().at(0)), stalled(s.local_ports().at(0));
  int small = 65536;
  ::setsockopt(stalled.raw.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(reading.raw.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_EQ(stalled.raw.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 2; }));

  // Larger than any socket buffer here, each byte telling its place.
  auto owner = std::make_shared<std::string>(12u << 20, '\0');
  for (std::size_t i = 0; i < owner->size(); ++i) (*owner)[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const std::string copy = *owner;
  const std::weak_ptr<std::string> watch = owner;
  const std::string_view bytes = *owner;
  ASSERT_EQ(s.broadcast_kept(std::move(owner), bytes), 2u);

  EXPECT_TRUE(read_until(reading, [&] { return reading.large.size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(watch.expired()) << "released while a send still needs it";
  EXPECT_TRUE(read_until(stalled, [&] { return stalled.large.size() == 1; }));
  for (const Peer* p : {&reading, &stalled}) {
    EXPECT_EQ(p->fault, "");
    ASSERT_EQ(p->large.size(), 1u);
    EXPECT_TRUE(p->large[0] == copy);
  }
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_EQ(s.stats().total_bytes_sent, 2 * copy.size());
}

// How many messages the server queued for the peer's session (broadcast
// counts each one a queue accepted), found by the peer's address.
std::uint64_t queued_for(const Server& s, const Peer& p) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(p.raw.fd(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  for (const auto& info : s.session_manager().get_all_sessions())
    if (info.remote_addr == addr) return info.messages_sent;
  return ~std::uint64_t{0};
}

// Sessions that end while broadcasts walk them (the peer resets the
// connection, or closes it, or asks the server to close it) leave the kept
// list at once; the others receive every message their queue accepted, in
// order.
TEST(WsBroadcast, SessionsEndingDuringBroadcastsLeaveAndTheOthersMissNothing) {
  constexpr int kPeers = 72;
  Server s(quiet_server());
  ASSERT_TRUE(s.start());
  const std::uint16_t port = s.local_ports().at(0);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<Peer>(port));
    ASSERT_EQ(peers.back()->raw.handshake(), "HTTP/1.1 101 Switching Protocols") << i;
  }
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == kPeers; }, std::chrono::seconds(30)));
  auto staying = [](int k) { return k % 3 != 0; };
  auto read_staying = [&] {
    for (int k = 0; k < kPeers; ++k)
      if (staying(k)) peers[k]->read_some(1 << 20);
  };

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> last{0};
  std::thread broadcaster([&] {
    for (std::uint64_t seq = 0; !stop.load(); ++seq) {
      if (message_size(seq) > 3000) continue;  // the small sizes only
      (void)s.broadcast(message(seq));
      last.store(seq);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  // Every third peer leaves: by reset, by end of stream, by a close frame.
  for (int i = 0; i < kPeers; i += 3) {
    auto& raw = peers[i]->raw;
    switch ((i / 3) % 3) {
      case 0: {
        linger l{1, 0};
        ::setsockopt(raw.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::shutdown(raw.fd(), SHUT_RD);
        int copy = ::dup(raw.fd());
        ::close(copy);
        struct sockaddr_in none {};
        none.sin_family = AF_UNSPEC;
        ::connect(raw.fd(), reinterpret_cast<sockaddr*>(&none), sizeof none);  // resets the connection
        break;
      }
      case 1:
        ::shutdown(raw.fd(), SHUT_WR);
        break;
      default:
        (void)raw.send_frame(0x8, std::string("\x03\xe8", 2));
        ::shutdown(raw.fd(), SHUT_WR);  // as a client does once it has sent its close
    }
    read_staying();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool left = eventually([&] {
    read_staying();
    return s.active_session_count() == static_cast<std::uint64_t>(kPeers - kPeers / 3);
  }, std::chrono::seconds(30));
  stop.store(true);
  broadcaster.join();
  EXPECT_TRUE(left) << s.active_session_count();
  // Every queue empty again, so the last message finds room everywhere.
  for (int k = 0; k < kPeers; ++k)
    if (staying(k)) {
      auto& p = *peers[k];
      EXPECT_TRUE(read_until(p, [&] { return p.seqs.size() == queued_for(s, p); })) << k;
    }
  const std::uint64_t final_seq = last.load() + 1000;
  EXPECT_EQ(s.broadcast(message(final_seq)), static_cast<std::uint64_t>(kPeers - kPeers / 3));
  for (int k = 0; k < kPeers; ++k) {
    if (!staying(k)) continue;
    auto& p = *peers[k];
    EXPECT_TRUE(read_until(p, [&] { return !p.seqs.empty() && p.seqs.back() == final_seq; })) << k;
    EXPECT_EQ(p.fault, "") << k;
    EXPECT_EQ(p.seqs.size(), queued_for(s, p)) << k;
  }
}

}  // namespace
}  // namespace zorv::ws

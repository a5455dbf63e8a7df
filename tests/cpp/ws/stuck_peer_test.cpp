// Peers that complete the handshake and then stop reading, with more queued
// for them than the socket buffers hold: the server's writes to them are
// bounded, and stopping or destroying the server ends them all.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_peer.h"
#include "zorv/ws/server.h"

namespace zorv::ws {
namespace {

using namespace std::chrono_literals;
using testing::added_since;
using testing::eventually;
using testing::proc_entries;
using testing::RawPeer;
using testing::server_config;

// `n` peers with small receive buffers that complete the handshake and
// then read nothing.
std::vector<std::unique_ptr<RawPeer>> connect_peers(const Server& s, int n) {
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < n; ++i) {
    peers.push_back(std::make_unique<RawPeer>(s.local_ports().at(0)));
    int small = 4096;
    ::setsockopt(peers.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    EXPECT_EQ(peers.back()->handshake(), "HTTP/1.1 101 Switching Protocols") << i;
  }
  EXPECT_TRUE(eventually([&] { return s.active_session_count() == static_cast<std::uint64_t>(n); }));
  return peers;
}

// Queues 1 MiB messages, far more than the socket buffers of both sides
// hold, until every session's task is held up in a write and its queue
// keeps what was queued behind.
void fill_until_stuck(const Server& s) {
  const std::string big(1u << 20, '#');
  for (int i = 0; i < 16; ++i) (void)s.broadcast(big);
  EXPECT_TRUE(eventually([&] {
    for (const auto& session : s.session_manager().sessions())
      if (session->queue().size() == 0) return false;
    return true;
  }));
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Sends a control frame from every peer every 250 ms while it lives:
// unsolicited pongs keep the heartbeat fresh although the peers read
// nothing; pings do too, until the server's answer waits behind the write
// that is held up.
class Beat {
 public:
  Beat(const std::vector<std::unique_ptr<RawPeer>>& peers, std::uint8_t opcode)
      : thread_([this, &peers, opcode] {
          while (!done_.load()) {
            for (const auto& p : peers) (void)p->send_frame(opcode, "alive");
            std::this_thread::sleep_for(250ms);
          }
        }) {}
  ~Beat() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};
constexpr std::uint8_t kNone = 0, kPing = 0x9, kPong = 0xA;

// A stop or destruction with peers that read nothing returns within the
// close bound, with every session ended and every socket closed; the
// server's descriptors go with it, and a start after the stop lists no old
// session.
TEST(WsStuckPeers, StopAndDestructionEndEverySessionWithinTheCloseBound) {
  const double bound = std::chrono::duration<double>(kCloseTimeout).count() + 5;
  for (const bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stop, start again, destroy" : "destroy without stop");
    const auto fds = proc_entries("/proc/self/fd");
    auto server = std::make_unique<Server>(server_config(3600, 3600));
    ASSERT_TRUE(server->start());
    auto peers = connect_peers(*server, 3);
    fill_until_stuck(*server);

    if (stop_first) {
      const auto began = std::chrono::steady_clock::now();
      ASSERT_TRUE(server->stop());
      EXPECT_LT(seconds_since(began), bound);
      EXPECT_EQ(server->active_session_count(), 0u);
      EXPECT_EQ(server->stats().active_connections, 0u);
      for (const auto& p : peers) EXPECT_TRUE(p->closed_within(10s));
      ASSERT_TRUE(server->start());
      EXPECT_TRUE(server->session_manager().get_all_sessions().empty());
      EXPECT_EQ(server->active_session_count(), 0u);
    }
    const auto began = std::chrono::steady_clock::now();
    auto destroyed = std::async(std::launch::async, [&] { server.reset(); });
    if (destroyed.wait_for(std::chrono::duration<double>(bound + 10)) != std::future_status::ready) {
      std::cerr << "the server's destructor hangs\n";
      std::abort();  // nothing else ends a thread stuck in it
    }
    EXPECT_LT(seconds_since(began), bound);
    for (const auto& p : peers) EXPECT_TRUE(p->closed_within(10s));
    peers.clear();
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] { return (left = added_since(fds, "/proc/self/fd")).empty(); }))
        << left.size() << " descriptors left, the first " << left.front();
  }
}

// A peer that accepts no byte of a pending write is dropped: after
// heartbeat_timeout when nothing else ends its session (its pongs keep the
// sweep away), within kCloseTimeout of a close asked for by close_session or
// by the sweep. Its place under max_connections is then free again.
TEST(WsStuckPeers, APeerThatAcceptsNothingOfAPendingWriteIsDroppedAfterTheBound) {
  constexpr int kPeers = 2;
  const double close_bound = std::chrono::duration<double>(kCloseTimeout).count();
  struct Case {
    const char* name;
    ServerConfig config;
    std::uint8_t beat;    // what the peers send meanwhile
    bool close_session;   // a close is asked for at once
    double bound;         // seconds from the fill to the sessions' end, slack aside
  };
  const Case cases[] = {
      {"no close asked, the peers' pongs keep the sweep away", server_config(1, 2), kPong, false, 2},
      {"close_session", server_config(3600, 3600), kNone, true, close_bound},
      {"close_session, the peers ping", server_config(3600, 3600), kPing, true, close_bound},
      {"the sweep's close", server_config(1, 1), kNone, false, 1 + 1 + close_bound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig cfg = c.config;
    cfg.max_connections = kPeers;
    Server s(cfg);
    ASSERT_TRUE(s.start());
    auto peers = connect_peers(s, kPeers);
    std::unique_ptr<Beat> beat;
    if (c.beat != kNone) beat = std::make_unique<Beat>(peers, c.beat);
    fill_until_stuck(s);
    const auto began = std::chrono::steady_clock::now();
    if (c.close_session) {
      for (const auto& session : s.session_manager().sessions()) EXPECT_TRUE(SessionManager::close_session(*session));
    }

    EXPECT_TRUE(eventually([&] { return s.active_session_count() == 0; }, std::chrono::seconds(20)))
        << s.active_session_count() << " sessions left after " << seconds_since(began) << " s";
    EXPECT_LT(seconds_since(began), c.bound + 5);
    EXPECT_EQ(s.stats().active_connections, 0u);
    for (const auto& p : peers) EXPECT_TRUE(p->closed_within(10s));
    beat.reset();

    // The places are free: a new client becomes a session, not a refusal.
    RawPeer next(s.local_ports().at(0));
    EXPECT_EQ(next.handshake(), "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
  }
}

// A peer that reads slowly but keeps reading is never dropped, however many
// times the write bound one frame takes it, and gets every message whole
// and in order.
TEST(WsStuckPeers, ASlowPeerThatKeepsReadingGetsEveryMessagePastTheWriteBound) {
  Server s(server_config(1, 1));
  ASSERT_TRUE(s.start());
  auto peers = connect_peers(s, 1);
  RawPeer& peer = *peers[0];
  int buffer = 16384;
  ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  Beat beat(peers, kPong);  // reads alone do not refresh the heartbeat

  std::vector<std::string> sent;
  for (int i = 0; i < 2; ++i) {
    sent.emplace_back(std::size_t{1} << 20, static_cast<char>('a' + i));
    sent.emplace_back("small " + std::to_string(i));
  }
  for (const auto& m : sent) ASSERT_EQ(s.broadcast(m), 1u);

  // A few hundred KB/s: each 1 MiB frame takes the peer more than twice the
  // bound.
  std::string in;
  std::string message;
  std::vector<std::string> got;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    char buf[4096];
    pollfd p{peer.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(peer.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) break;
    if (n > 0) in.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(10ms);
    while (auto frame = testing::take_frame(in)) {
      const bool data = frame->opcode == 0x2 || frame->opcode == 0x0;  // a message or its next fragment
      if (data) message += frame->payload;
      if (data && frame->fin) got.push_back(std::exchange(message, std::string()));
      ASSERT_NE(frame->opcode, 0x8u) << "closed after " << got.size() << " messages";
    }
  }
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "message " << i;
  EXPECT_EQ(s.active_session_count(), 1u);
}

}  // namespace
}  // namespace zorv::ws

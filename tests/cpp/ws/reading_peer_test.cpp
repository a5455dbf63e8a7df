// Peers that keep reading, at their own pace, while far more is queued for
// them than the socket buffers hold: they get every message, the answers to
// their pings come soon after the pings, and neither the heartbeat nor the
// write bound takes them for gone. A peer that reads nothing still goes.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_peer.h"
#include "zorv/ws/server.h"

namespace zorv::ws {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using testing::eventually;
using testing::RawPeer;
using testing::server_config;

struct Pace {
  std::size_t bytes_per_second = 0;  // 0: reads nothing at all
  std::size_t read_size = 4096;      // bytes asked of each recv
  int receive_buffer = 0;            // SO_RCVBUF; 0 keeps the system's
  std::chrono::milliseconds ping_every{0};
  std::chrono::milliseconds pong_every{0};  // unsolicited pongs keep the heartbeat fresh
  std::size_t close_after = 0;              // bytes read, then a close frame (0: never)
};

// A peer on its own thread that reads the server's frames at a set pace
// and sends control frames on a clock, noting what came and when.
class PacedPeer {
 public:
  PacedPeer(std::uint16_t port, Pace pace) : peer_(port, pace.receive_buffer), pace_(pace) {
    handshake_ = peer_.handshake();
    thread_ = std::thread([this] { run(); });
  }
  ~PacedPeer() {
    done_.store(true);
    thread_.join();
  }
  PacedPeer(const PacedPeer&) = delete;
  PacedPeer& operator=(const PacedPeer&) = delete;

  const std::string& handshake() const { return handshake_; }
  std::vector<std::string> messages() const {
    std::lock_guard l(mu_);
    return messages_;
  }
  std::size_t bytes_read() const { return bytes_.load(); }
  // When the server closed (a close frame or the end of the stream).
  std::optional<clock_type::time_point> closed_at() const {
    std::lock_guard l(mu_);
    return closed_at_;
  }
  // When our close went, and what came after it: data frames, then the
  // server's close.
  std::optional<clock_type::time_point> close_sent_at() const {
    std::lock_guard l(mu_);
    return close_sent_at_;
  }
  bool got_close_frame() const {
    std::lock_guard l(mu_);
    return close_frame_;
  }
  std::size_t data_frames_after_close() const {
    std::lock_guard l(mu_);
    return data_after_close_;
  }
  std::size_t pings_sent() const {
    std::lock_guard l(mu_);
    return ping_sent_.size();
  }
  // Of every ping sent, how long its pong took; an unanswered ping counts
  // from its sending to now.
  std::vector<double> pong_delays() const {
    std::lock_guard l(mu_);
    std::vector<double> out;
    for (const auto& [seq, sent] : ping_sent_) {
      auto got = pong_at_.find(seq);
      out.push_back(std::chrono::duration<double>((got == pong_at_.end() ? clock_type::now() : got->second) - sent)
                        .count());
    }
    return out;
  }

 private:
  void run() {
    const auto start = clock_type::now();
    auto next_ping = start + pace_.ping_every;
    auto next_pong = start + pace_.pong_every;
    std::string in;
    std::string message;
    std::vector<char> buf(pace_.read_size);
    while (!done_.load() && !closed_at()) {
      const auto now = clock_type::now();
      if (pace_.ping_every.count() && now >= next_ping) {
        next_ping += pace_.ping_every;
        std::lock_guard l(mu_);
        const int seq = static_cast<int>(ping_sent_.size());
        ping_sent_[seq] = now;
        (void)peer_.send_frame(0x9, std::to_string(seq));
      }
      if (pace_.close_after && bytes_.load() >= pace_.close_after && !close_sent_at()) {
        std::lock_guard l(mu_);
        close_sent_at_ = now;
        (void)peer_.send_frame(0x8, std::string("\x03\xe8", 2));
      }
      if (pace_.pong_every.count() && now >= next_pong) {
        next_pong += pace_.pong_every;
        (void)peer_.send_frame(0xA, "alive");
      }
      const double elapsed = std::chrono::duration<double>(now - start).count();
      const double allowed = elapsed * static_cast<double>(pace_.bytes_per_second) - static_cast<double>(bytes_.load());
      if (allowed < 1) {  // not reading now; a reset shows all the same
        pollfd p{peer_.fd(), 0, 0};
        if (::poll(&p, 1, 2) > 0 && (p.revents & (POLLHUP | POLLERR))) note_closed();
        continue;
      }
      pollfd p{peer_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const std::size_t want = std::min(buf.size(), static_cast<std::size_t>(allowed));
      const ssize_t n = ::recv(peer_.fd(), buf.data(), want, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        note_closed();
        break;
      }
      if (n < 0) continue;
      bytes_ += static_cast<std::size_t>(n);
      in.append(buf.data(), static_cast<std::size_t>(n));
      take_frames(in, message);
    }
  }

  // Whole frames from the front of `in`; fragments of a message gather in
  // `message`.
  void take_frames(std::string& in, std::string& message) {
    while (auto frame = testing::take_frame(in)) {
      if (frame->opcode == 0x8) {
        {
          std::lock_guard l(mu_);
          close_frame_ = true;
        }
        note_closed();
        return;
      }
      std::lock_guard l(mu_);
      if (frame->opcode == 0xA) {
        pong_at_.emplace(std::stoi(frame->payload), clock_type::now());
      } else if (frame->opcode == 0x0 || frame->opcode == 0x1 || frame->opcode == 0x2) {
        if (close_sent_at_) ++data_after_close_;
        message += frame->payload;
        if (frame->fin) messages_.push_back(std::exchange(message, std::string()));
      }
    }
  }

  void note_closed() {
    std::lock_guard l(mu_);
    if (!closed_at_) closed_at_ = clock_type::now();
  }

  RawPeer peer_;
  Pace pace_;
  std::string handshake_;
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> bytes_{0};
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
  std::optional<clock_type::time_point> closed_at_;
  std::optional<clock_type::time_point> close_sent_at_;
  std::size_t data_after_close_ = 0;
  bool close_frame_ = false;
  std::map<int, clock_type::time_point> ping_sent_;
  std::map<int, clock_type::time_point> pong_at_;
  std::thread thread_;  // last: it starts once everything above is made
};

// `count` messages of 1 MiB, each of its own letter.
std::vector<std::string> big_messages(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(std::size_t{1} << 20, static_cast<char>('a' + i % 26));
  return out;
}

double max_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// A peer that reads steadily and pings, with many large frames queued for
// it: every pong comes within a frame or two of reading after its ping, not
// once everything queued has gone, and the peer gets every message. A peer
// that only reads, and never answers anything, is alive for the heartbeat
// too, for it takes what is sent to it.
TEST(WsReadingPeers, APeerThatReadsAndPingsGetsEveryMessageAndEachPongSoonAfterItsPing) {
  Server s(server_config(1, 3));
  ASSERT_TRUE(s.start());
  const auto port = s.local_ports().at(0);
  PacedPeer pinging(port, Pace{.bytes_per_second = 2'000'000, .read_size = 65536, .ping_every = 500ms});
  PacedPeer reading(port, Pace{.bytes_per_second = 2'000'000, .read_size = 65536});
  ASSERT_EQ(pinging.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_EQ(reading.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 2; }));

  // 16 MiB at 2 MB/s: eight seconds of reading, past the heartbeat timeout.
  const auto sent = big_messages(16);
  for (const auto& m : sent) ASSERT_EQ(s.broadcast(m), 2u);
  // Once the silent one has read everything, the heartbeat may rightly drop
  // it while the other is still reading: only a close before the last message
  // is a fault.
  for (const PacedPeer* peer : {&pinging, &reading}) {
    ASSERT_TRUE(eventually([&] { return peer->messages().size() == sent.size() || peer->closed_at(); }, 30s));
    ASSERT_EQ(peer->messages().size(), sent.size()) << "closed after " << peer->messages().size() << " messages";
    const auto got = peer->messages();
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "message " << i;
  }
  EXPECT_GE(pinging.pings_sent(), 12u);
  // The whole backlog takes 8 s to read; a pong waits for at most the frame
  // being sent, what the kernel holds unsent and what the peer has buffered.
  EXPECT_LT(max_of(pinging.pong_delays()), 3.0);
  EXPECT_FALSE(pinging.closed_at());
}

// A peer that closes while a long message is going out to it gets the
// answer to its close at the end of the frame under way, not of the message,
// and no data frame after it: the close handshake ends cleanly, however
// slowly the peer reads.
TEST(WsReadingPeers, APeerThatClosesDuringALongMessageGetsTheCloseAnswerAtTheNextFrame) {
  Server s(server_config(1, 10));
  ASSERT_TRUE(s.start());
  PacedPeer peer(s.local_ports().at(0), Pace{.bytes_per_second = 100'000, .close_after = 150'000});
  ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
  for (const auto& m : big_messages(4)) ASSERT_EQ(s.broadcast(m), 1u);

  ASSERT_TRUE(eventually([&] { return peer.closed_at().has_value(); }, 20s));
  ASSERT_TRUE(peer.close_sent_at());
  EXPECT_TRUE(peer.got_close_frame());
  // What was in flight when the close went (the kernel's unsent bytes and
  // the peer's buffer) reaches it first, at 100 KB/s.
  EXPECT_LT(std::chrono::duration<double>(*peer.closed_at() - *peer.close_sent_at()).count(), 4.0);
  EXPECT_LE(peer.data_frames_after_close(), 40u) << "frames that were in flight only";
  EXPECT_TRUE(peer.messages().empty());
  EXPECT_TRUE(eventually([&] { return s.active_session_count() == 0; }));
}

// The write bound and the heartbeat against peers reading at many paces:
// any peer that keeps taking bytes is kept, whether or not it sends a frame
// (those that do send unsolicited pongs; none answers a ping), and only the
// one that takes none is dropped, within the bound and a quarter of it. A
// peer's kernel says it took bytes only when its receive window opens again
// (by a segment, 64 KiB on loopback, or a sixteenth of its buffer), so the
// slowest readers have small buffers.
TEST(WsReadingPeers, EveryPeerThatTakesBytesIsKeptAndTheOneThatTakesNoneIsDropped) {
  Server s(server_config(1, 3));
  ASSERT_TRUE(s.start());
  const auto port = s.local_ports().at(0);
  const struct Row {
    const char* name;
    Pace pace;
  } rows[] = {
      {"2 KB/s, 2 KiB buffer, pongs", {.bytes_per_second = 2'000, .read_size = 256, .receive_buffer = 2048, .pong_every = 250ms}},
      {"2 KB/s, 2 KiB buffer", {.bytes_per_second = 2'000, .read_size = 256, .receive_buffer = 2048}},
      {"8 KB/s, 2 KiB buffer, pongs", {.bytes_per_second = 8'000, .read_size = 1024, .receive_buffer = 2048, .pong_every = 250ms}},
      {"1-byte reads, 2 KiB buffer", {.bytes_per_second = 5'000, .read_size = 1, .receive_buffer = 2048}},
      {"200 KB/s", {.bytes_per_second = 200'000}},
      {"400 KB/s, pongs", {.bytes_per_second = 400'000, .pong_every = 250ms}},
      {"1-byte reads, pongs", {.bytes_per_second = 1'000'000, .read_size = 1, .pong_every = 250ms}},
      {"1-byte reads", {.bytes_per_second = 1'000'000, .read_size = 1}},
      // Alive for the heartbeat: only the write bound may drop it.
      {"nothing, pongs", {.bytes_per_second = 0, .receive_buffer = 4096, .pong_every = 250ms}},
  };
  std::vector<std::unique_ptr<PacedPeer>> peers;
  for (const auto& row : rows) {
    peers.push_back(std::make_unique<PacedPeer>(port, row.pace));
    ASSERT_EQ(peers.back()->handshake(), "HTTP/1.1 101 Switching Protocols") << row.name;
  }
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == std::size(rows); }));

  const auto start = clock_type::now();
  for (const auto& m : big_messages(8)) ASSERT_EQ(s.broadcast(m), std::size(rows));
  std::this_thread::sleep_for(10s);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const PacedPeer& peer = *peers[i];
    if (rows[i].pace.bytes_per_second == 0) {
      ASSERT_TRUE(peer.closed_at()) << rows[i].name;
      const double after = std::chrono::duration<double>(*peer.closed_at() - start).count();
      EXPECT_GE(after, 3.0) << rows[i].name;
      EXPECT_LT(after, 3.0 + 0.75 + 2.0) << rows[i].name << ": the bound, the sampling slack, the buffers' filling";
    } else {
      EXPECT_FALSE(peer.closed_at()) << rows[i].name << ": dropped after " << peer.bytes_read() << " bytes";
    }
  }
  EXPECT_EQ(s.active_session_count(), std::size(rows) - 1);
  // Nor is any of them being closed (which a slow reader would see late).
  for (const auto& session : s.session_manager().sessions()) EXPECT_FALSE(session->queue().closing());
}

}  // namespace
}  // namespace zorv::ws

// What the server holds for peers that sent a large message and then went
// quiet, and what is left once they are gone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "zorv/rt/large_buffers.h"
#include "zorv/ws/server.h"
#include "support/resident.h"

namespace zorv::ws {
namespace {

using testing::eventually;
using testing::RawPeer;

constexpr std::size_t kMessage = 4u << 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' resident size counts their shadow and their quarantine of
// freed blocks, not what the server holds: only the echoes are checked.
constexpr int kPeers = 8;
constexpr bool kResidentSizeSays = false;
#else
constexpr int kPeers = 64;
constexpr bool kResidentSizeSays = true;
#endif
constexpr int kPeerThreads = 8;
// What an idle peer may cost: its connection, its stream's buffers, a small
// read buffer; not a buffer the size of its last message.
constexpr std::size_t kIdlePerPeer = 512u << 10;
// What may stay once every peer is gone (the allocator's own slack).
constexpr std::size_t kAfterAll = 64u << 20;

// One masked client frame, made once: the peers share it, so the test itself
// allocates nothing the size of a message while it measures. `first` is its
// first byte (FIN and opcode).
std::string masked_frame(const std::string& payload, char first = '\x82') {
  std::string f = {first, '\xff'};
  for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((std::uint64_t{payload.size()} >> (8 * i)) & 0xff));
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// Reads one message of fragments and compares it with `expected` piece by piece.
bool echo_matches(RawPeer& peer, const std::string& expected) {
  std::size_t at = 0;
  while (at < expected.size()) {
    auto frame = peer.read_frame();
    if (!frame || frame->payload.size() > expected.size() - at) return false;
    if (expected.compare(at, frame->payload.size(), frame->payload) != 0) return false;
    at += frame->payload.size();
  }
  return true;
}

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

TEST(WsServerMemory, PeersIdleAfterALargeMessageHoldLittleAndNothingStaysOnceTheyLeave) {
  // The warm set is let go soon after the peers leave, as it would be a warm
  // period after any last large message.
  const std::chrono::milliseconds warm = rt::large_buffers::warm_period();
  rt::large_buffers::set_warm_period(std::chrono::seconds(1));
  ServerConfig config;
  config.port = 0;
  config.max_message_size = 8u << 20;
  Server server(config);
  ASSERT_TRUE(server.start());
  const std::uint16_t port = server.local_ports().back();

  std::string message(kMessage, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 131 + i / 4099);
  const std::string frame = masked_frame(message);
  std::vector<std::unique_ptr<RawPeer>> peers(kPeers);
  std::vector<char> echoed(kPeers, 0);
  const std::size_t before = zorv::testing::resident_bytes();

  std::vector<std::thread> threads;
  for (int t = 0; t < kPeerThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kPeers; i += kPeerThreads) {
        peers[i] = std::make_unique<RawPeer>(port);
        if (peers[i]->handshake() != "HTTP/1.1 101 Switching Protocols") continue;
        echoed[i] = peers[i]->write_all(frame) && echo_matches(*peers[i], message);
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kPeers; ++i) EXPECT_TRUE(echoed[i]) << "peer " << i;
  ASSERT_EQ(server.active_session_count(), static_cast<std::uint64_t>(kPeers));

  // The peers now send nothing: what they cost comes down to a small amount
  // each, while they stay connected. Their blocks went to the process's warm
  // set, which is no peer's and stays within its own bound.
  std::size_t idle = 0;
  if (kResidentSizeSays) {
    const std::size_t bound = before + kPeers * kIdlePerPeer;
    EXPECT_TRUE(eventually([&] {
      idle = zorv::testing::resident_bytes();
      return idle <= bound + rt::large_buffers::kept_bytes();
    })) << "idle peers hold " << mib(idle - before) << " over " << mib(before) << ", more than "
        << mib(bound - before) << " and the warm set's " << mib(rt::large_buffers::kept_bytes());
  }
  EXPECT_LE(rt::large_buffers::kept_bytes(), rt::large_buffers::kWarmBytes);
  EXPECT_EQ(server.active_session_count(), static_cast<std::uint64_t>(kPeers));
  // Quiet peers that speak again are served as before.
  for (int i = 0; i < kPeers; i += kPeers / 4)
    EXPECT_TRUE(peers[i]->write_all(frame) && echo_matches(*peers[i], message)) << "peer " << i << " again";

  peers.clear();
  ASSERT_TRUE(eventually([&] { return server.active_session_count() == 0; }));
  if (kResidentSizeSays) {
    std::size_t after = 0;
    EXPECT_TRUE(eventually([&] { return (after = zorv::testing::resident_bytes()) <= before + kAfterAll; }))
        << "after the peers left " << mib(after) << " against " << mib(before) << " before";
  }
  rt::large_buffers::set_warm_period(warm);
}

// A server on a free port taking messages up to `max_message_size`, with
// nothing in the warm set that earlier tests gave back.
struct Started {
  explicit Started(std::uint64_t max_message_size) : server(config(max_message_size)) {
    EXPECT_TRUE(server.start());
    port = server.local_ports().back();
    rt::large_buffers::release_if_quiet(std::chrono::seconds(0));
  }
  static ServerConfig config(std::uint64_t max_message_size) {
    ServerConfig c;
    c.port = 0;
    c.max_message_size = max_message_size;
    return c;
  }
  Server server;
  std::uint16_t port = 0;
};

// A quiet reader hands its block to the warm set instead of the system, so
// the next large message of any peer meets pages already faulted in.
TEST(WsServerMemory, AQuietReadersBlockServesTheNextLargeMessageOfAnotherPeer) {
  Started started(8u << 20);
  const std::uint16_t port = started.port;
  const std::string message(kMessage, 'q');
  const std::string frame = masked_frame(message);
  RawPeer first(port);
  ASSERT_EQ(first.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(first.write_all(frame) && echo_matches(first, message));
  // Quiet: its reader lets go of the block, into the warm set.
  ASSERT_TRUE(eventually([] { return rt::large_buffers::kept_bytes() >= kMessage; }));
  const std::size_t mapped = rt::large_buffers::mapped_bytes();
  RawPeer second(port);
  ASSERT_EQ(second.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(second.write_all(frame) && echo_matches(second, message));
  EXPECT_EQ(rt::large_buffers::mapped_bytes(), mapped);  // read into the warm block
}

// A peer that takes longer than the reader's quiet period to read the echo
// of its message is waiting for us, not quiet: the block comes back to its
// reader for the next message, not to the warm set.
TEST(WsServerMemory, APeerReadingItsEchoSlowlyKeepsItsReadersBlock) {
  Started started(8u << 20);
  const std::uint16_t port = started.port;
  const std::string message(kMessage, 's');
  RawPeer peer(port, 64 << 10);
  ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(peer.write_all(masked_frame(message)));
  // The echo waits in the kernel's buffers beyond the reader's quiet period.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_TRUE(echo_matches(peer, message));
  // A small message's echo comes after the large one's has been let go.
  const std::string small(16, 'x');
  std::string small_frame = {'\x82', static_cast<char>(0x80 | small.size()), 0, 0, 0, 0};  // zero mask
  small_frame += small;
  ASSERT_TRUE(peer.write_all(small_frame) && echo_matches(peer, small));
  EXPECT_EQ(rt::large_buffers::kept_bytes(), 0u);
}

// A message that fills the reader's own buffer exactly and ends with an
// empty final fragment takes no block: there is no byte to put in one.
TEST(WsServerMemory, AMessageThatFitsTheReadersBufferTakesNoBlock) {
  Started started(ServerConfig{}.max_message_size);
  const std::uint16_t port = started.port;
  const std::string message(64u << 10, 'f');
  RawPeer peer(port);
  ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols");
  const std::size_t mapped = rt::large_buffers::mapped_bytes();
  // Binary without FIN, then an empty continuation with it.
  const std::string empty_final = {'\x80', '\x80', '\x12', '\x34', '\x56', '\x78'};
  ASSERT_TRUE(peer.write_all(masked_frame(message, '\x02') + empty_final));
  EXPECT_TRUE(echo_matches(peer, message));
  EXPECT_EQ(rt::large_buffers::mapped_bytes(), mapped);
  EXPECT_EQ(rt::large_buffers::kept_bytes(), 0u);
}

}  // namespace
}  // namespace zorv::ws

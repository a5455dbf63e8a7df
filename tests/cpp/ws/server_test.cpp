/*
 * Runs a real server on loopback TCP and talks to it mostly through raw peers, which send request
 * heads and frames as plain bytes, so malformed input is as easy to produce as valid input. A test
 * starts the server, completes or spoils a handshake, acts on the connection, then compares what
 * comes back with the server's counters and session list. The server updates those while the test
 * goes on, so a number that depends on the other side is polled with eventually before exact
 * values are read.
 */
#include "zorv/ws/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "zorv/ws/client.h"

namespace zorv::ws {
namespace {

using testing::eventually;
using testing::RawPeer;

// Port 0 lets the system pick a free port, so tests do not collide with each other. A fixed port
// is passed only where a test needs a busy port or binds the same one twice.
ServerConfig loopback(std::uint16_t port = 0) {
  ServerConfig c;
  c.port = port;
  return c;
}

// The port is known only after start has bound it, so it is read back from the server. EXPECT is
// used because gtest's ASSERT macros return without a value and do not compile in a function with
// a result; a failed start therefore goes on, and an empty port list gives 0.
std::uint16_t start_on_free_port(Server& server) {
  auto started = server.start();
  EXPECT_TRUE(started) << (started ? "" : started.error().message());
  auto ports = server.local_ports();
  return ports.empty() ? 0 : ports.back();
}

TEST(WsServer, AddressesThatAreNotLiteralsAreRefused) {
  // None of these is resolved or repaired: a name would need a lookup, the bare IPv6 address lacks
  // its brackets, the third brings a port of its own, the fourth has three parts instead of four,
  // the fifth never closes its bracket and the last is empty. All end in the same message,
  // reported by start and not by the constructor.
  for (const char* addr : {"localhost", "::1", "127.0.0.1:80", "1.2.3", "[::1", ""}) {
    ServerConfig c = loopback();
    c.addr = addr;
    Server s(c);
    auto r = s.start();
    ASSERT_FALSE(r) << addr;
    EXPECT_EQ(r.error().message(), "WebSocket error: Server error: Invalid address: invalid socket address syntax") << addr;
    EXPECT_FALSE(s.is_running());
  }
  // The bracketed form is the accepted spelling of an IPv6 address. This part binds for real, so
  // it needs a machine with IPv6 loopback.
  ServerConfig v6 = loopback();
  v6.addr = "[::1]";
  Server s(v6);
  EXPECT_TRUE(s.start());
  EXPECT_TRUE(s.is_running());
}

TEST(WsServer, BusyPortFailsToBindAndStaysStopped) {
  // This server has to stay alive to the end of the test, since it is what keeps the port busy for
  // the second one.
  Server first(loopback());
  auto port = start_on_free_port(first);
  Server second(loopback(port));
  auto r = second.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "WebSocket error: Server error: Failed to bind: Address already in use");
  EXPECT_FALSE(second.is_running());
}

TEST(WsServer, BadHandshakeCountsOneErrorAndTheServerGoesOnAccepting) {
  Server s(loopback());
  auto port = start_on_free_port(s);
  {
    RawPeer bad(port);
    // A plain GET without the upgrade headers or a key: valid HTTP, but no WebSocket handshake.
    ASSERT_TRUE(bad.write_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_NE(bad.read_head().find("400"), std::string::npos);
  }
  // The peer can read the 400 before the counter has moved, so the count is awaited and not read
  // once.
  ASSERT_TRUE(eventually([&] { return s.stats().connection_errors == 1; }));
  RawPeer good(port);
  EXPECT_EQ(good.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
  auto st = s.stats();
  EXPECT_EQ(st.connection_errors, 1u);
  // Two clients connected but the total is 1: a connection is counted there only when its
  // handshake succeeds, and the failed one shows up in connection_errors alone.
  EXPECT_EQ(st.total_connections, 1u);
  EXPECT_EQ(st.active_connections, 1u);
}

TEST(WsServer, SessionLimitRefusesTheNextClientUntilOneLeaves) {
  ServerConfig c = loopback();
  c.max_connections = 1;
  Server s(c);
  auto port = start_on_free_port(s);
  auto first = std::make_unique<RawPeer>(port);
  ASSERT_EQ(first->handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));

  RawPeer refused(port);
  // The limit is not applied at the HTTP level. The client over the limit still gets its 101 and
  // learns of the refusal from the close frame that follows.
  EXPECT_EQ(refused.handshake(), "HTTP/1.1 101 Switching Protocols");
  auto frame = refused.read_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, 0x8);  // close, "try again later"
  ASSERT_GE(frame->payload.size(), 2u);
  // A close payload starts with its code in two bytes, high byte first: 0x03 and 0xF5 give 3 * 256
  // + 245 = 1013. The casts matter where char is signed: 0xF5 would become -11, and the OR would
  // then give a negative number.
  EXPECT_EQ((static_cast<unsigned char>(frame->payload[0]) << 8) | static_cast<unsigned char>(frame->payload[1]), 1013);
  auto st = s.stats();
  // The refused client moves neither counter: it is no connection and no error.
  EXPECT_EQ(st.total_connections, 1u);
  EXPECT_EQ(st.connection_errors, 0u);

  first.reset();  // end of stream ends the session
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 0; }));
  RawPeer next(port);
  EXPECT_EQ(next.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
  // The first client and this one make 2; the refused one in between is still left out.
  EXPECT_EQ(s.stats().total_connections, 2u);
}

TEST(WsServer, PeerCloseEndOfStreamAndProtocolErrorsEndTheSession) {
  Server s(loopback());
  auto port = start_on_free_port(s);
  struct Case {
    const char* name;
    std::function<void(RawPeer&)> act;
    // The server's running total once this case is over, not the number the case adds. All cases
    // share one server, so the column reads 0, 0, 1, 2 and depends on their order.
    std::uint64_t message_errors;
  };
  // The close payload 0x03 0xE8 is code 1000. The end-of-stream case shuts down only the sending
  // side, which leaves the socket readable, so the test can still see the server close its end.
  std::vector<Case> cases = {
      {"close frame", [](RawPeer& p) { p.send_frame(0x8, std::string("\x03\xe8", 2)); }, 0},
      {"end of stream", [](RawPeer& p) { ::shutdown(p.fd(), SHUT_WR); }, 0},
      {"reserved opcode", [](RawPeer& p) { p.send_frame(0x3, "x"); }, 1},
      {"invalid UTF-8 text", [](RawPeer& p) { p.send_frame(0x1, "\xff\xfe"); }, 2},
  };
  for (auto& c : cases) {
    RawPeer peer(port);
    ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols") << c.name;
    // Works as a fresh signal for each case because the loop ends by waiting for the count to fall
    // back to 0.
    ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; })) << c.name;
    c.act(peer);
    // A peer that just ends its stream has sent no close frame, so no answering frame is expected
    // from the server there.
    if (std::string(c.name) != "end of stream") {
      auto close = peer.read_frame();
      ASSERT_TRUE(close) << c.name;
      EXPECT_EQ(close->opcode, 0x8) << c.name;
      ::shutdown(peer.fd(), SHUT_WR);  // as a well-behaved client does after the close exchange
    }
    EXPECT_TRUE(peer.closed_within(std::chrono::seconds(10))) << c.name;
    EXPECT_TRUE(eventually([&] { return s.active_session_count() == 0; })) << c.name;
    EXPECT_EQ(s.stats().message_errors, c.message_errors) << c.name;
    EXPECT_EQ(s.stats().active_connections, 0u) << c.name;
  }
}

TEST(WsServer, BinaryIsEchoedAndTextIsCountedAndDropped) {
  Server s(loopback());
  auto port = start_on_free_port(s);
  RawPeer peer(port);
  ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols");
  // The text goes first on purpose of order: since the first frame read back is the binary one,
  // the text message got no reply.
  ASSERT_TRUE(peer.send_frame(0x1, "hello"));
  // The length is spelled out because the data starts with a zero byte, at which a plain C string
  // would end.
  ASSERT_TRUE(peer.send_frame(0x2, std::string("\x00\x01\x02", 3)));
  auto echo = peer.read_frame();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->opcode, 0x2);
  EXPECT_EQ(echo->payload, std::string("\x00\x01\x02", 3));
  // The echo can reach the peer before the server has counted it as sent.
  ASSERT_TRUE(eventually([&] { return s.stats().total_messages_sent == 1; }));
  auto st = s.stats();
  EXPECT_EQ(st.total_messages_received, 2u);
  // 5 bytes of text plus 3 of binary: dropped text still counts as received, while only the 3
  // echoed bytes count as sent.
  EXPECT_EQ(st.total_bytes_received, 8u);
  EXPECT_EQ(st.total_bytes_sent, 3u);
  auto info = s.session_manager().get_all_sessions().at(0);
  EXPECT_EQ(info.messages_received, 2u);
  // Only the prefix is compared, since the system picks the peer's port.
  EXPECT_EQ(info.remote_addr.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(info.session_id.size(), 36u);
}

// Large messages sent back to back come back whole, each its own bytes, while
// earlier ones still wait to go out: a payload's buffer is reused only once
// nothing holds it. Sizes around the reuse bounds (64 KiB, 4 MiB) and up to
// the message bound.
TEST(WsServer, LargeMessagesBackToBackAreEchoedByteExact) {
  ServerConfig c = loopback();
  // Equal to the largest size below, so a message of exactly the bound has to pass.
  c.max_message_size = 8u << 20;
  Server s(c);
  auto port = start_on_free_port(s);
  RawPeer peer(port);
  ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols");
  const std::size_t sizes[] = {65535, 65536,  1u << 20, 200000,    1u << 20, (4u << 20) + 1,
                               65536, 3u << 20, 65537,    8u << 20, 1u << 20};
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // Each message is filled with a letter of its own, and every 4099th byte is overwritten with
    // the low byte of its offset: 3 at 4099, 6 at 8198. A reused buffer with another message's
    // bytes, or a block that has moved, then shows in the comparison.
    std::string m(sizes[i], static_cast<char>('a' + i));
    for (std::size_t k = 0; k < m.size(); k += 4099) m[k] = static_cast<char>(k);
    sent.push_back(std::move(m));
  }
  std::vector<std::string> got;
  // Reading has to run beside the writing. With one thread the unread echoes would fill the socket
  // buffers, the server could stop taking input, and the sends below could block for good.
  std::thread reader([&] {
    for (const auto& m : sent) {
      std::string message;
      // Fragments are joined until the expected length is reached, so it does not matter how many
      // frames the server uses. On a failed read the thread leaves without storing the partial
      // message, and the size check after the join reports it.
      while (message.size() < m.size()) {
        auto f = peer.read_frame();
        if (!f) return;
        message += f->payload;
      }
      got.push_back(std::move(message));
    }
  });
  // Collected in a flag because an ASSERT here would leave the test with the thread still
  // joinable, and its destructor would end the whole process. After a failed send the && skips the
  // remaining ones.
  bool all_sent = true;
  for (const auto& m : sent) all_sent = all_sent && peer.send_frame(0x2, m);
  reader.join();  // ends at the receive timeout if an echo never comes
  EXPECT_TRUE(all_sent);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "message " << i << " of " << sizes[i];
}

TEST(WsServer, OversizedMessageEndsThatSessionOnly) {
  ServerConfig c = loopback();
  c.max_message_size = 16;
  Server s(c);
  auto port = start_on_free_port(s);
  RawPeer big(port), small(port);
  ASSERT_EQ(big.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_EQ(small.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 2; }));

  // One byte over the bound; the 16 bytes sent by the other peer below lie exactly on it and are
  // echoed, so the bound is inclusive.
  ASSERT_TRUE(big.send_frame(0x2, std::string(17, 'x')));
  auto close = big.read_frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 0x8);
  ASSERT_GE(close->payload.size(), 2u);
  EXPECT_EQ((static_cast<unsigned char>(close->payload[0]) << 8) | static_cast<unsigned char>(close->payload[1]), 1009);
  // The reason text begins after the two bytes of the code.
  EXPECT_EQ(close->payload.substr(2), "Message too large: 17 bytes (max: 16)");

  ASSERT_TRUE(small.send_frame(0x2, std::string(16, 'y')));
  auto echo = small.read_frame();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->payload, std::string(16, 'y'));
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
  EXPECT_EQ(s.stats().message_errors, 1u);
}

TEST(WsServer, AKeyThatIsNotTheBase64OfSixteenBytesOrComesTwiceIsRefusedWith400) {
  Server s(loopback());
  auto port = start_on_free_port(s);
  // The third key differs from a valid one in a single letter. 22 letters carry 132 bits and 16
  // bytes need 128, so the last 4 bits must be zero: Q is 010000 and passes, R is 010001 and does
  // not. The fifth is correct base64 and fails on its decoded length alone.
  const char* keys[] = {
      "abc",                                           // too short
      "dGhlIHNhbXBsZSBub25jZQ",                        // padding missing
      "dGhlIHNhbXBsZSBub25jZR==",                      // bits past the 16th byte
      "dGhlIHNhbXBsZSBub25j*Q==",                      // outside the alphabet
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  // 32 bytes
  };
  std::vector<std::string> key_lines;
  for (const char* key : keys) key_lines.push_back(std::string("Sec-WebSocket-Key: ") + key + "\r\n");
  // The key appears once: twice, even twice the same valid key, is refused too.
  const std::string valid = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  key_lines.push_back(valid + valid);
  // Two different valid keys: taking either the first or the last would wrongly let this request
  // through.
  key_lines.push_back(valid + "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n");
  std::uint64_t errors = 0;
  for (const auto& lines : key_lines) {
    RawPeer peer(port);
    // Everything but the key lines is a complete upgrade request, so a 400 can only come from the
    // key.
    ASSERT_TRUE(peer.write_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                               lines + "Sec-WebSocket-Version: 13\r\n\r\n"));
    EXPECT_EQ(peer.read_head(), "HTTP/1.1 400 Bad Request") << lines;
    EXPECT_TRUE(peer.closed_within(std::chrono::seconds(5))) << lines;
    // Each refusal has to add exactly one error, so the expected count rises with the loop, up to
    // 7 for the five bad keys and the two doubled ones.
    ++errors;
    EXPECT_TRUE(eventually([&] { return s.stats().connection_errors == errors; })) << lines;
  }
  EXPECT_EQ(s.active_session_count(), 0u);
  RawPeer good(port);
  EXPECT_EQ(good.handshake(), "HTTP/1.1 101 Switching Protocols");
}

TEST(WsServer, AFrameHeaderPastTheBoundIsRefusedAtTheHeader) {
  ServerConfig c = loopback();
  c.max_message_size = 16;
  Server s(c);
  auto port = start_on_free_port(s);
  struct Case {
    const char* name;
    std::string header;  // a masked binary frame header; its payload never comes
    std::uint16_t code;
    std::string reason;
  };
  // Completes the header: a masked frame has these 4 bytes after its length, and without them the
  // server could still be waiting for the rest of the header.
  const std::string mask = "\x12\x34\x56\x78";
  // In the second byte 0xFE is the mask bit plus 126, so two length bytes follow: 0x03E8 is 1000.
  // 0xFF is the mask bit plus 127, so eight follow: a 1 in the fourth byte is 2^32, or 4294967296.
  // The last length is over the bound as well, but a set top bit is not a legal length, so it gets
  // 1002 and not 1009.
  const Case cases[] = {
      {"16-bit length", std::string("\x82\xfe\x03\xe8", 4) + mask, 1009, "Message too large: 1000 bytes (max: 16)"},
      {"64-bit length", std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x00", 10) + mask, 1009,
       "Message too large: 4294967296 bytes (max: 16)"},
      {"64-bit length with its top bit set", std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x01", 10) + mask, 1002,
       "Invalid frame header: 64-bit payload length with its top bit set"},
  };
  for (const auto& k : cases) {
    RawPeer peer(port);
    ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols") << k.name;
    // A valid frame in the same write is still served before the refusal.
    ASSERT_TRUE(peer.send_frame(0x2, "ok")) << k.name;
    ASSERT_TRUE(peer.write_all(k.header)) << k.name;
    auto echo = peer.read_frame();
    ASSERT_TRUE(echo) << k.name;
    EXPECT_EQ(echo->payload, "ok") << k.name;
    auto close = peer.read_frame();  // at once, well before any heartbeat could end the session
    ASSERT_TRUE(close) << k.name;
    EXPECT_EQ(close->opcode, 0x8) << k.name;
    ASSERT_GE(close->payload.size(), 2u) << k.name;
    EXPECT_EQ((static_cast<unsigned char>(close->payload[0]) << 8) | static_cast<unsigned char>(close->payload[1]),
              k.code)
        << k.name;
    EXPECT_EQ(close->payload.substr(2), k.reason) << k.name;
    EXPECT_TRUE(peer.closed_within(std::chrono::seconds(5))) << k.name;
    EXPECT_TRUE(eventually([&] { return s.active_session_count() == 0; })) << k.name;
  }
  // One per case; the valid frames sent before the bad headers add nothing.
  EXPECT_EQ(s.stats().message_errors, 3u);
}

TEST(WsServer, SilentSessionsExpireAndPingedPeersStay) {
  ServerConfig c = loopback();
  c.heartbeat_interval = 1;
  c.heartbeat_timeout = 1;
  Server s(c);
  auto port = start_on_free_port(s);
  // A full client, which answers the server's pings; the raw peer below completes the handshake
  // and then stays silent, so only one of the two goes stale.
  Client live("ws://127.0.0.1:" + std::to_string(port) + "/", ClientConfig{});
  ASSERT_TRUE(live.connect());
  RawPeer silent(port);  // never answers a ping
  ASSERT_EQ(silent.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 2; }));

  // Catches the stage in between, where the expired session is already marked inactive but still
  // listed. The id is checked too because a session whose record is locked is listed as a default
  // record, which is inactive as well but has an empty id.
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& info : s.session_manager().get_all_sessions())
          if (!info.session_id.empty() && !info.is_active) return true;
        return false;
      },
      std::chrono::seconds(10)));
  // The close handshake of the silent peer times out, then its session goes.
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }, std::chrono::seconds(15)));
  EXPECT_TRUE(live.is_connected());
  EXPECT_TRUE(live.send("still here"));
}

TEST(WsServer, StopEndsSessionsAndAStartBindsAgain) {
  // A port number is borrowed from a server that is gone by the end of the block. With port 0 the
  // second start could get another port and would not show that stop had released the first.
  std::uint16_t port = 0;
  {
    Server probe(loopback());
    port = start_on_free_port(probe);
  }
  Server s(loopback(port));
  ASSERT_TRUE(s.start());
  RawPeer peer(port);
  ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
  ASSERT_TRUE(s.stop());
  EXPECT_FALSE(s.is_running());
  // Read only after stop has returned, so the peer did not answer the close while stop ran, and
  // stop came back all the same.
  auto close = peer.read_frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 0x8);
  EXPECT_EQ(s.active_session_count(), 0u);
  EXPECT_EQ(s.stats().active_connections, 0u);
  // With the listening socket closed a new connection is refused.
  EXPECT_FALSE(RawPeer(port).connected());

  ASSERT_TRUE(s.start());
  RawPeer after(port);
  EXPECT_EQ(after.handshake(), "HTTP/1.1 101 Switching Protocols");
  EXPECT_TRUE(s.stop());
  EXPECT_TRUE(s.stop());  // stopping a stopped server is fine
}

TEST(WsServer, BroadcastReachesEverySessionAndNeverWaitsOnAFullQueue) {
  // Both ends of every connection live in this process, so the test needs more than 2000 open
  // descriptors.
  constexpr int kPeers = 1000;
  Server s(loopback());
  auto port = start_on_free_port(s);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<RawPeer>(port));
    int small = 4096;  // peers that read nothing fill up quickly
    ::setsockopt(peers.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(peers.back()->handshake(), "HTTP/1.1 101 Switching Protocols") << i;
  }
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == kPeers; }, std::chrono::seconds(30)));

  EXPECT_EQ(s.broadcast("first"), static_cast<std::uint64_t>(kPeers));
  // One peer from the middle reads the first message; from here on nobody reads, so what follows
  // piles up.
  auto frame = peers[kPeers / 2]->read_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "first");

  const std::string chunk(16 * 1024, 'z');
  std::uint64_t smallest = kPeers;
  // At most 400 * 16 KiB, or 6.25 MiB, per peer. The loop ends at the first broadcast that fewer
  // than all peers accept, which is when some queue is full.
  for (int i = 0; i < 400 && smallest == static_cast<std::uint64_t>(kPeers); ++i)
    smallest = std::min(smallest, s.broadcast(chunk));
  EXPECT_LT(smallest, static_cast<std::uint64_t>(kPeers));  // full queues refused, and the call came back
  // A full queue costs a session the message, not its connection.
  EXPECT_EQ(s.active_session_count(), static_cast<std::uint64_t>(kPeers));
}

// A session is registered before its 101 goes out: a broadcast made as soon
// as the client has read the 101 reaches it, every time.
TEST(WsServer, ABroadcastRightAfterThe101ReachesTheNewSession) {
  constexpr int kPeers = 50;
  Server s(loopback());
  auto port = start_on_free_port(s);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<RawPeer>(port));
    ASSERT_EQ(peers.back()->handshake(), "HTTP/1.1 101 Switching Protocols") << i;
    const std::string m = "to " + std::to_string(i + 1);
    // There is deliberately no wait for the session count here, since waiting would hide a late
    // registration. The exact result i + 1 also shows that earlier peers, which leave later
    // messages unread, are still served.
    EXPECT_EQ(s.broadcast(m), static_cast<std::uint64_t>(i + 1)) << i;
    // The first frame this peer gets must be its own message: the earlier broadcasts were made
    // before it joined.
    auto frame = peers.back()->read_frame();
    ASSERT_TRUE(frame) << i;
    EXPECT_EQ(frame->payload, m) << i;
  }
}

// A record added under a live session's id replaces it; when the replaced
// connection ends, only its own entry goes, and stop still ends it while it
// is out of the map.
TEST(WsServer, ARecordThatReplacedASessionOutlivesTheReplacedConnection) {
  for (const bool peer_leaves : {true, false}) {
    SCOPED_TRACE(peer_leaves ? "the peer leaves" : "stop");
    Server s(loopback());
    auto port = start_on_free_port(s);
    auto peer = std::make_unique<RawPeer>(port);
    ASSERT_EQ(peer->handshake(), "HTTP/1.1 101 Switching Protocols");
    ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));
    const std::string id = s.session_manager().get_all_sessions().at(0).session_id;
    // The replacement has the same id but a queue of its own and no connection behind it, so
    // nothing but the map refers to it on the server's side.
    SessionInfo info;
    info.session_id = id;
    auto replacement = std::make_shared<Session>(id, info, std::make_shared<SessionQueue>());
    ASSERT_TRUE(s.session_manager().add_session(replacement));

    if (peer_leaves) {
      peer.reset();
      // The wait is on active_connections because the session count stays at 1 throughout: the
      // replacement keeps its place in the map.
      ASSERT_TRUE(eventually([&] { return s.stats().active_connections == 0; }));
      EXPECT_EQ(s.session_manager().get_session(id), replacement);
      EXPECT_EQ(s.active_session_count(), 1u);
      // No connection will ever end for the replacement, so it is taken out by hand.
      s.session_manager().remove_session(id);
    } else {
      // The peer answers the close as it comes, while stop waits for it.
      std::optional<RawPeer::Frame> close;
      std::thread answer([&] {
        close = peer->read_frame();
        ::shutdown(peer->fd(), SHUT_WR);
      });
      ASSERT_TRUE(s.stop());
      answer.join();
      ASSERT_TRUE(close);
      EXPECT_EQ(close->opcode, 0x8);
      EXPECT_TRUE(peer->closed_within(std::chrono::seconds(10)));
      EXPECT_EQ(s.stats().active_connections, 0u);
      EXPECT_EQ(s.active_session_count(), 0u);  // nothing is left for a later start
    }
  }
}

// Frames go to the socket directly when it takes them; one that does not fit
// is finished before anything else is written, so the pongs Beast answers
// meanwhile never land inside it. Sizes cover the three header forms.
TEST(WsServer, FramesStayWholeAndInOrderWhenTheSocketFillsAndThePeerPings) {
  Server s(loopback());
  auto port = start_on_free_port(s);
  RawPeer peer(port);
  int small = 65536;  // the peer reads nothing until every message and ping is on its way
  ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(peer.handshake(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(eventually([&] { return s.active_session_count() == 1; }));

  // The first message is larger than any socket buffer here, so its send
  // cannot finish at once whatever the machine's settings.
  const std::size_t first = 8u << 20;
  // 125 is the longest payload that fits the 7-bit length, 126 the first with a 16-bit length,
  // 65535 the last of those and 65536 the first with a 64-bit length. 0 gives a frame that is only
  // a header.
  const std::size_t sizes[] = {5, 125, 126, 65535, 65536, 200000, 0, 3000};
  std::vector<std::string> sent;
  sent.emplace_back(first, '#');
  ASSERT_EQ(s.broadcast(sent.back()), 1u);
  for (int round = 0; round < 3; ++round)
    for (std::size_t size : sizes) {
      // The size before the insert picks the letter, from 1 for the first message here up to 24,
      // so the letters run from b to y and no two messages share one.
      sent.emplace_back(size, static_cast<char>('a' + sent.size() % 26));
      ASSERT_EQ(s.broadcast(sent.back()), 1u);
    }
  std::vector<std::string> pings;
  for (int i = 0; i < 5; ++i) {
    pings.push_back("ping" + std::to_string(i));
    ASSERT_TRUE(peer.send_frame(0x9, pings.back()));
  }

  std::vector<std::string> got, pongs;
  // The last message may still lack fragments when the counts match, so its length is checked too.
  // got.back() is not reached while got is empty, because the first comparison is then already
  // true.
  while (got.size() < sent.size() || got.back().size() < sent.back().size() || pongs.size() < pings.size()) {
    auto frame = peer.read_frame();
    ASSERT_TRUE(frame) << got.size() << " messages, " << pongs.size() << " pongs";
    if (frame->opcode == 0x2)
      got.push_back(std::move(frame->payload));
    else if (frame->opcode == 0x0 && !got.empty())  // a large message may come in fragments
      got.back() += frame->payload;
    else if (frame->opcode == 0xA)
      pongs.push_back(std::move(frame->payload));
    else
      FAIL() << "opcode " << int(frame->opcode);
  }
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "message " << i;
  // Pongs may arrive between messages or fragments, but among themselves they keep the order of
  // the pings.
  EXPECT_EQ(pongs, pings);
  EXPECT_EQ(s.active_session_count(), 1u);
}

}  // namespace
}  // namespace zorv::ws

// The gRPC server's shared room for request bytes, bodies that arrive
// slowly, and what a refused request is told.
#include <malloc.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "zorv/grpc/impl/serve_loop.h"
#include "zorv/rt/large_buffers.h"

namespace zorv::grpc {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using clock = std::chrono::steady_clock;

// The room the server's requests hold now.
impl::RoomInUse room_of(const Running& r) { return impl::room_in_use(r.server).value_or(impl::RoomInUse{}); }

// A head announcing `length` body bytes, and none of them.
std::string head_only(std::size_t length) { return ":path /svc/W\r\ncontent-length: " + std::to_string(length) + "\r\n\r\n"; }

// Whether a call of `body` bytes is answered, on a new connection: one that
// finds no room is refused at once, so the limit only bounds a slow machine.
bool answered(std::uint16_t port, const std::string& body) {
  Peer p(port);
  p.send(request("Echo", body));
  const std::string answer = grpc_success_response("Echo:" + body);
  return p.receive(answer.size(), 20'000ms) == answer;
}

// Sixteen heads that announce the largest bodies and send none take no room
// for what they announce, so a small and a large call keep being answered,
// also while the heads come again each time the server closes them.
TEST(GrpcServerRoom, HeadsAloneTakeNoRoomForWhatTheyAnnounce) {
  // The body bound ends the heads' connections every half second, and the
  // attackers send their heads again at once.
  Running r(config_on_any_port(), ServerLimits{.body = 500ms});
  const std::size_t room = ServerLimits{}.max_pending_bytes;
  std::atomic<bool> attacking{true};
  std::atomic<int> heads_sent{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 16; ++i) {
    // Fifteen announce the largest body; the sixteenth what the room has left.
    const std::size_t length = i < 15 ? kMaxRequestBody : room - 15 * (kMaxRequestBody + 64) - 64;
    attackers.emplace_back([&, length] {
      while (attacking) {
        Peer p(r.port());
        if (!p.connected()) continue;
        p.send(head_only(length));
        ++heads_sent;
        while (attacking && !p.drain()) std::this_thread::sleep_for(5ms);
      }
    });
  }
  ASSERT_TRUE(wait_until([&] { return heads_sent >= 16; }));
  const std::string small = "abc";
  const std::string large(1 << 20, 'L');
  const auto until = clock::now() + 3s;
  int rounds = 0;
  while (clock::now() < until) {
    EXPECT_TRUE(answered(r.port(), small)) << "round " << rounds;
    EXPECT_TRUE(answered(r.port(), large)) << "round " << rounds;
    ++rounds;
  }
  attacking = false;
  for (auto& t : attackers) t.join();
  EXPECT_GT(heads_sent, 32) << "the heads were never sent again";
}

// A large body's pages are faulted in ahead of its bytes, and what a body
// that stops part way holds stays about what it sent: at most twice that and
// a few huge pages more. Its bytes are whole once the rest comes.
TEST(GrpcServerRoom, ABodyThatStopsPartWayHoldsAboutWhatItSent) {
  constexpr std::size_t M = std::size_t{1} << 20;
  Running r(config_on_any_port());
  std::string body(12 * M, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23 + i / M);
  const std::string req = request("Echo", body);
  for (const std::size_t sent : {1 * M, 3 * M, 7 * M}) {
    Peer p(r.port());
    p.send(std::string_view(req).substr(0, sent));
    ASSERT_TRUE(wait_until([&] { return room_of(r).reading_bytes >= sent; })) << room_of(r).reading_bytes;
    EXPECT_LE(room_of(r).reading_bytes, 2 * sent + 6 * M) << "after " << sent;
    p.send(std::string_view(req).substr(sent));
    const std::string answer = grpc_success_response("Echo:" + body);
    EXPECT_TRUE(p.receive(answer.size(), 20'000ms) == answer) << "after " << sent;
  }
}

// Bytes of blocks in use now, kept ones aside.
std::size_t blocks_in_use() { return rt::large_buffers::mapped_bytes() - rt::large_buffers::kept_bytes(); }

// A large body goes to a block of its own as soon as that holds about what
// the peer sent: from its first bytes where fresh pages are small, from half a
// mebibyte on where the first byte written to a huge page would hold 2 MiB.
// A peer that stops after those bytes holds little more than it sent.
TEST(GrpcServerRoom, ALargeBodyMovesToItsBlockOnceThatHoldsAboutWhatArrived) {
  constexpr std::size_t M = std::size_t{1} << 20;
  Running r(config_on_any_port());
  std::string body(4 * M, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 29);
  const std::string req = request("Echo", body);
  constexpr std::size_t sent = 200 << 10;
  const std::size_t before = blocks_in_use();
  Peer p(r.port());
  p.send(std::string_view(req).substr(0, sent));
  ASSERT_TRUE(wait_until([&] { return room_of(r).reading_bytes >= sent; })) << room_of(r).reading_bytes;
  EXPECT_LE(room_of(r).reading_bytes, 3 * sent);  // with the pages faulted in ahead
  const std::size_t taken = blocks_in_use() - before;
  if (rt::large_buffers::fresh_pages_are_huge())
    EXPECT_EQ(taken, 0u);
  else
    EXPECT_GE(taken, body.size());
  p.send(std::string_view(req).substr(sent));
  const std::string answer = grpc_success_response("Echo:" + body);
  EXPECT_TRUE(p.receive(answer.size(), 20'000ms) == answer);
}

// Bodies that find the room short make it by refusing the request being read
// that took its room first; the refused peer is told why.
TEST(GrpcServerRoom, TheBodyThatTookItsRoomFirstGivesWay) {
  constexpr std::size_t kRoom = 4 << 20;
  Running r(config_on_any_port(), ServerLimits{.max_pending_bytes = kRoom});
  const std::string body(3 << 20, 'o');
  const std::string req = request("W", body);
  Peer first(r.port());
  first.send(std::string_view(req).substr(0, req.size() - 1));  // all but its last byte
  // Its bytes are read and hold the room: the second's cannot fit beside them.
  ASSERT_TRUE(wait_until([&] { return room_of(r).reading_bytes >= req.size() - 1; })) << room_of(r).reading_bytes;
  ASSERT_EQ(room_of(r).reading, 1u);
  Peer second(r.port());
  (void)::send(second.fd(), req.data(), req.size(), MSG_NOSIGNAL);  // whole: the room cannot hold both
  const std::string answer = grpc_success_response("W:" + body);
  EXPECT_TRUE(second.receive(answer.size(), 10'000ms) == answer);
  EXPECT_TRUE(wait_until([&] { return first.refused_with(kStatusResourceExhausted); }));
  EXPECT_EQ(first.received(),
            grpc_error_response("Server busy: no room for the request's bytes, try again later", kStatusResourceExhausted));
  EXPECT_EQ(stats_of(r).requests_failed, 1u);
}

// Many peers holding back the last byte of their bodies: the server holds no
// more than the room of them (the oldest are refused as the younger ones'
// bytes arrive), and a call that arrives whole is answered meanwhile.
TEST(GrpcServerRoom, ManyWithheldBodiesStayWithinTheRoomWhileACallIsAnswered) {
  constexpr int kPeers = 512;
  constexpr std::size_t kBody = 256 << 10;
  constexpr std::size_t kRoom = 16 << 20;
  // Beside the room: heads, each serving thread's read chunk, connections and
  // their tasks, bodies refused and not yet freed, what the allocator keeps.
  constexpr std::size_t kMargin = 16 << 20;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, rlim_t{2 * kPeers + 64}) << "too few descriptors for the peers and the server";
  Running r(config_on_any_port(), ServerLimits{.max_pending_bytes = kRoom});
  const std::string req = request("W", std::string(kBody, 'w'));
  const std::string_view all_but_last(req.data(), req.size() - 1);
  ::malloc_trim(0);
  const std::size_t before = memory_held();
  std::size_t peak = 0;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<Peer>(r.port()));
    (void)::send(peers.back()->fd(), all_but_last.data(), all_but_last.size(), MSG_NOSIGNAL);
    if (i % 64 == 0) peak = std::max(peak, memory_held());
  }
  const std::size_t held = kRoom / (req.size() - 1);
  EXPECT_TRUE(wait_until([&] { return stats_of(r).requests_failed >= kPeers - held - 1; }, 30'000ms))
      << stats_of(r).requests_failed;
  EXPECT_TRUE(answered(r.port(), "hi"));
  for (int i = 0; i < 20; ++i) {
    peak = std::max(peak, memory_held());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(peak - std::min(peak, before), kRoom + kMargin) << "grew from " << before << " to " << peak;
  const auto refused = std::count_if(peers.begin(), peers.end(), [](auto& p) {
    return p->refused_with(kStatusResourceExhausted);
  });
  EXPECT_GE(refused, kPeers - static_cast<long>(held) - 1);
  // The youngest holds its room: its last byte completes it.
  Peer& youngest = *peers.back();
  ASSERT_FALSE(youngest.closed());
  youngest.send(req.substr(req.size() - 1));
  const std::string answer = grpc_success_response("W:" + std::string(kBody, 'w'));
  EXPECT_TRUE(youngest.receive(answer.size(), 10'000ms) == answer);
}

// A body that keeps arriving is read however long it takes in all; one that
// brings no byte for the body bound is cut at that bound, and told so.
TEST(GrpcServerRoom, ABodyIsCutOnlyWhenItStopsArriving) {
  constexpr auto kBound = 500ms;
  struct Case {
    const char* name;
    std::size_t body;
    std::size_t every_50ms;  // bytes sent every 50 ms
    std::size_t stop_after;  // bytes after which nothing more is sent
  };
  const Case cases[] = {
      {"100 KB/s for 2 s, four times the bound", 200'000, 5'000, SIZE_MAX},
      {"a byte every 50 ms for 1.5 s", 30, 1, SIZE_MAX},
      {"half of it, then nothing", 200'000, 20'000, 100'000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Running r(config_on_any_port(), ServerLimits{.body = kBound});
    const std::string body(k.body, 's');
    const std::string req = request("Echo", body);
    const std::string answer = grpc_success_response("Echo:" + body);
    Peer p(r.port());
    std::size_t at = req.size() - k.body;  // the head at once
    const std::size_t stop_at = k.stop_after == SIZE_MAX ? req.size() : at + k.stop_after;
    p.send(std::string_view(req).substr(0, at));
    auto last_sent = clock::now();
    std::string got;
    while (!p.closed() && got.size() < answer.size() && clock::now() - last_sent < 3s) {
      const std::size_t n = std::min(k.every_50ms, stop_at - at);
      if (n > 0) {
        if (::send(p.fd(), req.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        at += n;
        last_sent = clock::now();
      }
      got += p.receive(answer.size() - got.size(), 50ms);
    }
    const auto silent_for = clock::now() - last_sent;
    if (k.stop_after == SIZE_MAX) {
      EXPECT_TRUE(got == answer) << got.size() << " of " << answer.size();
      EXPECT_EQ(stats_of(r).requests_failed, 0u);
      continue;
    }
    EXPECT_EQ(got, grpc_error_response("Request body stalled: no byte for 500 ms", kStatusDeadlineExceeded));
    EXPECT_TRUE(p.closed());
    EXPECT_GE(silent_for, kBound - 60ms);
    EXPECT_LT(silent_for, kBound + 500ms);  // the watch wakes at the bound; the rest is scheduling
    EXPECT_EQ(stats_of(r).requests_failed, 1u);
  }
}

// Every way a request is refused before its handler runs answers with a
// status that names the cause, then closes.
TEST(GrpcServerRoom, EveryRefusalSaysWhy) {
  struct Case {
    const char* name;
    ServerLimits limits;
    std::uint32_t permits;
    std::string first;  // sent on a connection of its own first, if not empty ("Hold" keeps the permit)
    std::vector<std::string> waiting;  // then each on a connection of its own: they wait for the permit
    std::string sent;
    int status;
    std::string message;
  };
  const ServerLimits quick{.idle = 60s, .head = 300ms, .body = 300ms};
  const std::string body_4k(4096, 'b');
  const Case cases[] = {
      {"a body past the largest", {}, 100, "", {}, head_only(kMaxRequestBody + 1), kStatusResourceExhausted,
       "Request too large: 16777217 bytes (max: 16777216)"},
      {"a body past the room", ServerLimits{.max_pending_bytes = 1 << 20}, 100, "", {}, head_only(2 << 20),
       kStatusResourceExhausted,
       "Request too large: 2097152 bytes (max: " + std::to_string((1 << 20) - head_only(2 << 20).size()) + ")"},
      {"a head without a blank line", {}, 100, "", {}, ":path /svc/W\r\nx: " + std::string(70'000, 'h'),
       kStatusResourceExhausted, "Request head too large: no blank line within 65536 bytes"},
      {"a head that stops", quick, 100, "", {}, ":path /svc/W\r\n", kStatusDeadlineExceeded,
       "Request head incomplete after 300 ms"},
      {"a body that stops", quick, 100, "", {}, head_only(10) + "12345", kStatusDeadlineExceeded,
       "Request body stalled: no byte for 300 ms"},
      {"the room full of waiting requests", ServerLimits{.max_pending_bytes = 6000}, 1, ":path /svc/Hold\r\n\r\n",
       {request("W", body_4k)}, request("W", body_4k), kStatusResourceExhausted,
       "Server busy: no room for the request's bytes, try again later"},
      {"too many waiting", ServerLimits{.max_pending_requests = 1}, 1, ":path /svc/Hold\r\n\r\n",
       {request("A", "")}, request("B", ""), kStatusResourceExhausted,
       "Server busy: the requests waiting for a handler are at their bound (1), try again later"},
      {"no handler free in time", ServerLimits{.idle = 300ms}, 1, ":path /svc/Hold\r\n\r\n", {}, request("A", ""),
       kStatusDeadlineExceeded, "No handler was free within 300 ms"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GrpcConfig config = config_on_any_port();
    config.max_concurrent_requests = k.permits;
    Running r(config, k.limits);
    std::unique_ptr<Peer> holder;
    if (!k.first.empty()) {
      holder = std::make_unique<Peer>(r.port());
      holder->send(k.first);
      ASSERT_TRUE(wait_until([&] { return stats_of(r).requests_received == 1; }));
    }
    std::vector<std::unique_ptr<Peer>> waiting;
    for (const std::string& w : k.waiting) {
      waiting.push_back(std::make_unique<Peer>(r.port()));
      waiting.back()->send(w);
    }
    // The waiting ones are read first and hold their room.
    ASSERT_TRUE(wait_until([&] { return room_of(r).waiting == k.waiting.size(); })) << room_of(r).waiting;
    Peer p(r.port());
    (void)::send(p.fd(), k.sent.data(), k.sent.size(), MSG_NOSIGNAL);
    const std::string refusal = grpc_error_response(k.message, k.status);
    ASSERT_TRUE(wait_until([&] { return p.drain() || p.received().find(refusal) != std::string::npos; }, 5000ms));
    EXPECT_EQ(p.received(), refusal);
    EXPECT_TRUE(wait_until([&] { return p.drain(); }, 3000ms)) << "not closed after the refusal";
    EXPECT_GE(stats_of(r).requests_failed, 1u);
    r.gate->release();
  }
}

}  // namespace
}  // namespace zorv::grpc

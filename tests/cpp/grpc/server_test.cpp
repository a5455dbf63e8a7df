#include "zorv/grpc/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "zorv/grpc/framing.h"
#include "zorv/rt/large_buffers.h"
#include "zorv/rt/send_progress.h"
#include "server_fixture.h"

namespace zorv::grpc {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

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
  wait_until([&] { return stats_snapshot(r.server.stats()).active_connections == 0; }, 5s);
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
  const std::pair<std::string, std::string> cases[] = {
      {"content-length: 99999999999",
       grpc_error_response("Request too large: 99999999999 bytes (max: 16777216)", kStatusResourceExhausted)},
      {"content-length: x", grpc_error_response("Invalid content-length")},
  };
  for (const auto& [line, answer] : cases) {
    Running r;
    Peer p(r.port());
    p.send(":path /svc/Say\r\n" + line + "\r\n\r\n");
    EXPECT_EQ(p.receive(1 << 20), answer);
    EXPECT_TRUE(p.closed());
  }
}

TEST(GrpcServer, IdleConnectionsTimeOut) {
  Running r(config_on_any_port(), ServerLimits{.idle = 200ms, .head = 1000ms, .write = 1000ms});
  Peer idle(r.port());
  Peer partial(r.port());
  partial.send(":path /svc/Say\r\n");  // a header that never ends
  EXPECT_EQ(idle.receive(1, 3000ms), "");
  EXPECT_TRUE(idle.closed());
  EXPECT_EQ(partial.receive(1 << 10, 3000ms),
            grpc_error_response("Request head incomplete after 200 ms", kStatusDeadlineExceeded));
  EXPECT_TRUE(partial.closed());
}

TEST(GrpcServer, RequestLimitHoldsFurtherRequestsNotConnections) {
  GrpcConfig c = config_on_any_port();
  c.max_concurrent_requests = 1;
  Running r(c);
  Peer first(r.port());
  first.send(":path /svc/A\r\n\r\n");
  EXPECT_EQ(first.receive(77), grpc_success_response("A:"));
  Peer second(r.port());  // served although the first connection stays open
  second.send(":path /svc/B\r\n\r\n");
  EXPECT_EQ(second.receive(77), grpc_success_response("B:"));

  first.send(":path /svc/Hold\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return stats_of(r).requests_received == 3; }));  // the held request has the permit
  second.send(":path /svc/C\r\n\r\n");
  EXPECT_EQ(second.receive(1, 300ms), "");  // waits for the permit
  r.gate->release();
  EXPECT_EQ(first.receive(80), grpc_success_response("Hold:"));
  EXPECT_EQ(second.receive(77), grpc_success_response("C:"));
}

TEST(GrpcServer, SilentAndTricklingPeersDoNotStopService) {
  GrpcConfig c = config_on_any_port();
  c.max_concurrent_requests = 4;
  Running r(c, ServerLimits{.idle = 60s, .head = 60s});  // none of them is cut while the call is served
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 100; ++i) {
    peers.push_back(std::make_unique<Peer>(r.port()));
    ASSERT_TRUE(peers.back()->connected());
    if (i % 2) peers.back()->send(":");  // a head begun and never finished
  }
  Peer real(r.port());
  real.send(":path /svc/Say\r\n\r\nhi");
  EXPECT_EQ(real.receive(79, 20'000ms), grpc_success_response("Say:hi"));
  // Answered while each of them still holds its connection, not once their deadlines freed the server.
  EXPECT_EQ(std::count_if(peers.begin(), peers.end(), [](auto& p) { return p->at_eof(); }), 0);
}

TEST(GrpcServer, TrickledHeadIsCutAtItsDeadline) {
  Running r(config_on_any_port(), ServerLimits{.idle = 60s, .head = 500ms});
  Peer p(r.port());
  auto begin = std::chrono::steady_clock::now();
  std::string head = ":path /svc/Say\r\nx-pad: " + std::string(100, 'a');
  std::string got;
  for (char ch : head) {  // a byte every 50 ms: each arrives well within the idle timeout
    if (::send(p.fd(), &ch, 1, MSG_NOSIGNAL) != 1) break;
    got += p.receive(1 << 10, 50ms);
    if (p.closed()) break;
  }
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(got, grpc_error_response("Request head incomplete after 500 ms", kStatusDeadlineExceeded));
  EXPECT_TRUE(p.closed());
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 2000ms);
}

TEST(GrpcServer, OldestIdleConnectionIsClosedAtTheBound) {
  Running r(config_on_any_port(), ServerLimits{.max_idle_connections = 3});
  Peer oldest(r.port());
  Peer second(r.port());
  // Both taken in before `oldest` is served; else `second` may arrive after it.
  wait_until([&] { return stats_snapshot(r.server.stats()).active_connections >= 2; }, 5s);
  oldest.send(":path /svc/A\r\n\r\n");  // served, then idle again: now younger than `second`
  EXPECT_EQ(oldest.receive(77), grpc_success_response("A:"));
  Peer third(r.port());
  Peer fourth(r.port());
  EXPECT_EQ(second.receive(1, 2000ms), "");
  EXPECT_TRUE(second.closed());
  for (Peer* p : {&oldest, &third, &fourth}) {
    p->send(":path /svc/B\r\n\r\n");
    EXPECT_EQ(p->receive(77), grpc_success_response("B:"));
  }
}

// Rounds, since a listener closed from outside its serving threads lingered
// now and then while the kernel still held it.
TEST(GrpcServer, SecondStartRebindsAndStopClosesTheListener) {
  Running r;
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(r.server.start());  // replaces the first listener
    EXPECT_TRUE(r.server.is_running());
    ASSERT_TRUE(r.server.stop());
    Peer p(*r.server.bound_port());
    ASSERT_FALSE(p.connected()) << round;
  }
}

// The loop a stop() closed ends later on the serving threads; that must not
// lower the flag the next start() raised.
TEST(GrpcServer, AStoppedLoopEndingLaterLeavesTheNextStartRunning) {
  Running r;
  for (int round = 0; round < 20000; ++round) {
    ASSERT_TRUE(r.server.stop());
    ASSERT_TRUE(r.server.start());
    ASSERT_TRUE(r.server.is_running()) << round;
  }
}

// Responses of this size outgrow what the kernel takes in for a peer that
// reads nothing (a few MiB on loopback), so their writes stall.
constexpr std::size_t kStallingBody = 6 << 20;
constexpr int kSmallReceiveBuffer = 4096;


// Peers that send their requests one after another and never read: the
// response to each has begun to arrive before the next is sent.
std::vector<std::unique_ptr<Peer>> stalled_peers(const Running& r, int n, std::size_t body) {
  std::vector<std::unique_ptr<Peer>> peers;
  const std::string req = request("Echo", std::string(body, 'x'));
  for (int i = 0; i < n; ++i) {
    peers.push_back(std::make_unique<Peer>(r.port(), kSmallReceiveBuffer));
    peers.back()->send(req);
    EXPECT_TRUE(peers.back()->readable(10'000ms)) << i;
  }
  return peers;
}

// Answers with bytes of its own that it lends to the server: `held` counts
// the answers the server still keeps.
class LendingHandler : public ServiceHandler {
 public:
  explicit LendingHandler(std::size_t size) : answer_(std::make_shared<const std::string>(size, 'l')) {}
  Result<std::string> handle(std::string_view, std::string_view) override { return *answer_; }
  Result<Reply> reply(std::string_view, std::string_view) override {
    held_ += 1;
    std::shared_ptr<const void> keeper(answer_.get(), [answer = answer_, this](const void*) { held_ -= 1; });
    return Reply{{}, {}, LentBytes{*answer_, std::move(keeper)}};
  }
  std::string service_name() const override { return "lend"; }
  int held() const { return held_.load(); }
  const std::string& answer() const { return *answer_; }

 private:
  std::shared_ptr<const std::string> answer_;
  std::atomic<int> held_{0};
};

// A lent answer is written from where it lies, and let go once written, or
// once its peer has gone without reading it.
TEST(GrpcServer, LentAnswersAreWrittenWholeAndLetGoAfterwards) {
  Running r;
  auto lending = std::make_shared<LendingHandler>(std::size_t{8} << 20);
  r.server.registry().register_handler(lending);
  const std::string req = ":path /lend/Get\r\n\r\n";
  const std::string whole = grpc_success_response(lending->answer());
  {
    Peer p(r.port());
    for (int i = 0; i < 2; ++i) {
      p.send(req);
      EXPECT_EQ(p.receive(whole.size(), 20'000ms), whole);
    }
    EXPECT_TRUE(wait_until([&] { return lending->held() == 0; }));
  }
  {
    // The peer asks and goes at once: the write fails part way.
    Peer p(r.port(), 4096);
    p.send(req);
    ASSERT_TRUE(wait_until([&] { return lending->held() == 1; }));
  }
  EXPECT_TRUE(wait_until([&] { return lending->held() == 0; }));
}

TEST(GrpcServer, PeersThatNeverReadTheirResponseHoldNoPermit) {
  GrpcConfig c = config_on_any_port();
  c.max_concurrent_requests = 2;
  Running r(c);  // writes bounded at the default, far beyond the waits here
  auto stuck = stalled_peers(r, 4, kStallingBody);
  Peer normal(r.port());
  normal.send(":path /svc/Say\r\n\r\nhi");
  EXPECT_EQ(normal.receive(79, 10'000ms), grpc_success_response("Say:hi"));
}

TEST(GrpcServer, ResponseWriteIsBoundedByProgressNotByLength) {
  Running r(config_on_any_port(), ServerLimits{.write = 1000ms});
  const std::string body(15 << 20, 'x');
  const std::string frame = grpc_success_response("Echo:" + body);
  {
    // Reads nothing: dropped once its write has stalled for the bound.
    auto silent = stalled_peers(r, 1, body.size());
    EXPECT_TRUE(wait_until([&] { return stats_of(r).active_connections == 0; }));
    EXPECT_LT(silent[0]->receive(frame.size()).size(), frame.size());
    EXPECT_TRUE(silent[0]->closed());
  }
  // Reads 64 KiB every 10 ms: the whole response, although it takes longer
  // than the bound. A reader kept off the processor for the bound takes no
  // byte meanwhile and is rightly dropped, so such a try is made again; a
  // drop while the reader never paused that long fails.
  using steady = std::chrono::steady_clock;
  struct Try {
    std::string got;
    bool closed = false;
    steady::duration longest_pause{};  // from before one read that took bytes to after the next
  };
  auto read_slowly = [&] {
    Try t;
    Peer slow(r.port(), 64 * 1024);
    slow.send(request("Echo", body));
    auto since = steady::now();
    const auto deadline = since + 60s;
    while (t.got.size() < frame.size() && !slow.closed() && steady::now() < deadline) {
      const auto before = steady::now();
      const std::string part = slow.receive(std::min<std::size_t>(64 * 1024, frame.size() - t.got.size()), 1000ms);
      if (!part.empty()) {
        t.longest_pause = std::max(t.longest_pause, steady::now() - since);
        since = before;
        t.got += part;
      }
      std::this_thread::sleep_for(10ms);
    }
    t.closed = slow.closed();
    if (t.closed) t.longest_pause = std::max(t.longest_pause, steady::now() - since);
    return t;
  };
  Try t;
  for (int i = 0; i < 5; ++i) {
    t = read_slowly();
    if (t.got.size() == frame.size() || !t.closed || t.longest_pause < 1000ms) break;
  }
  EXPECT_EQ(t.got.size(), frame.size())
      << (t.closed ? "closed" : "open") << "; the reader's longest pause: "
      << std::chrono::duration_cast<std::chrono::milliseconds>(t.longest_pause).count() << " ms";
  EXPECT_TRUE(t.got == frame);
}

TEST(GrpcServer, StalledResponsesPastTheWritingBoundDropTheLongestStalled) {
  Running r(config_on_any_port(), ServerLimits{.max_writing_bytes = 10 << 20});
  // Each stalled response holds its 6 MiB frame: a second one does not fit beside the first.
  auto stuck = stalled_peers(r, 3, kStallingBody);
  EXPECT_TRUE(wait_until([&] { return stats_of(r).active_connections == 1; }));
  Peer normal(r.port());
  normal.send(":path /svc/Say\r\n\r\nhi");
  EXPECT_EQ(normal.receive(79, 10'000ms), grpc_success_response("Say:hi"));
  const std::size_t frame = grpc_success_response("Echo:" + std::string(kStallingBody, 'x')).size();
  for (int i = 0; i < 3; ++i) {
    const bool newest = i == 2;
    EXPECT_EQ(stuck[i]->receive(frame).size() == frame, newest) << i;
    EXPECT_EQ(stuck[i]->closed(), !newest) << i;
  }
}

TEST(GrpcServer, RequestsWaitingForAPermitAreBoundedInNumberAndBytes) {
  struct Case {
    const char* name;
    std::size_t max_requests;
    std::size_t max_bytes;
    std::size_t body;
  };
  const Case cases[] = {
      {"by number", 2, std::size_t{1} << 30, 10},
      {"by bytes", 100, 3 << 20, 1 << 20},  // two fit with their heads, a third does not
  };
  constexpr int kWaiting = 5;
  constexpr int kAdmitted = 2;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GrpcConfig c = config_on_any_port();
    c.max_concurrent_requests = 1;
    Running r(c, ServerLimits{.max_pending_requests = k.max_requests, .max_pending_bytes = k.max_bytes});
    Peer holder(r.port());
    holder.send(":path /svc/Hold\r\n\r\n");
    ASSERT_TRUE(wait_until([&] { return stats_of(r).requests_received == 1; }));
    const std::string body(k.body, 'b');
    std::vector<std::unique_ptr<Peer>> peers;
    const std::string req = request("W", body);
    for (int i = 0; i < kWaiting; ++i) {
      peers.push_back(std::make_unique<Peer>(r.port()));
      // A body past the room is refused at its head: the rest of its send may fail.
      (void)::send(peers.back()->fd(), req.data(), req.size(), MSG_NOSIGNAL);
    }
    auto refused = [&] {
      return std::count_if(peers.begin(), peers.end(), [](auto& p) { return p->refused_with(kStatusResourceExhausted); });
    };
    EXPECT_TRUE(wait_until([&] { return refused() == kWaiting - kAdmitted; }));
    r.gate->release();
    EXPECT_EQ(holder.receive(80), grpc_success_response("Hold:"));
    const std::string answer = grpc_success_response("W:" + body);
    int answered = 0;
    for (auto& p : peers) {
      if (p->closed()) continue;
      EXPECT_TRUE(p->receive(answer.size()) == answer);
      ++answered;
    }
    EXPECT_EQ(answered, kAdmitted);
    EXPECT_EQ(stats_of(r).requests_failed, std::uint64_t{kWaiting - kAdmitted});
  }
}

// A peer that asks for an echo and reads its response at a pace: up to
// `bytes` every `every` while `pacing()`; then it reads the rest at once. It
// records how much it had before that and whether the server closed on it.
struct PacedReader {
  PacedReader(std::size_t b, std::chrono::milliseconds e, int buffer) : bytes(b), every(e), receive_buffer(buffer) {}
  std::size_t bytes;
  std::chrono::milliseconds every;
  int receive_buffer;
  std::size_t paced = 0;
  bool cut = false;
  std::string got;
  // When it last took bytes while pacing, for other threads to see.
  std::atomic<std::chrono::steady_clock::time_point> last_take{};

  template <class Pacing>
  void run(std::uint16_t port, const std::string& req, std::size_t frame_size, Pacing pacing) {
    Peer p(port, receive_buffer);
    p.send(req);
    std::vector<char> buf(std::max<std::size_t>(bytes, 1));
    for (auto next = std::chrono::steady_clock::now(); pacing() && got.size() < frame_size; next += every) {
      std::this_thread::sleep_until(next);
      std::size_t want = std::min(bytes, frame_size - got.size());
      while (want > 0) {
        ssize_t n = ::recv(p.fd(), buf.data(), want, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          cut = true;
          return;
        }
        if (n < 0) break;
        got.append(buf.data(), static_cast<std::size_t>(n));
        want -= static_cast<std::size_t>(n);
        last_take = std::chrono::steady_clock::now();
      }
    }
    paced = got.size();
    got += p.receive(frame_size - got.size(), 30'000ms);
    cut = got.size() < frame_size;
  }
};

// Through real sockets: a peer that takes any byte within the write bound is
// kept, however slowly it reads; one that takes none is dropped within the
// bound plus one sampling interval. The kernel acknowledges more of what a
// slow reader takes only when its receive window opens again, by a segment
// (64 KiB on loopback) or a sixteenth of its buffer: a reader slower than
// that per bound would look stopped, so the slow rows take a 2 KiB buffer.
TEST(GrpcServer, ReadersAtAnyRateAreKeptAndOneReadingNothingIsDropped) {
  struct Case {
    const char* name;
    std::size_t bytes;  // read every `every`; 0 reads nothing
    std::chrono::milliseconds every;
    int receive_buffer;  // 0: the kernel's default
  };
  const Case cases[] = {
      {"2 KB/s, 2 KiB receive buffer", 200, 100ms, 2048},
      {"8 KB/s, 2 KiB receive buffer", 800, 100ms, 2048},
      {"200 KB/s, default receive buffer", 20'000, 100ms, 0},
      {"1-byte reads every millisecond, 2 KiB receive buffer", 1, 1ms, 2048},
  };
  constexpr auto kBound = 3000ms;
  const auto interval = rt::progress_sample_interval(kBound);
  Running r(config_on_any_port(), ServerLimits{.write = kBound});
  const std::string req = request("Echo", std::string(kStallingBody, 'x'));
  const std::string frame = grpc_success_response("Echo:" + std::string(kStallingBody, 'x'));

  const auto begin = std::chrono::steady_clock::now();
  const auto until = begin + 4 * kBound;
  std::deque<PacedReader> readers;  // not moved: each keeps an atomic
  for (const Case& k : cases) readers.emplace_back(k.bytes, k.every, k.receive_buffer);
  std::vector<std::thread> threads;
  auto pacing = [until] { return std::chrono::steady_clock::now() < until; };
  for (auto& reader : readers) threads.emplace_back([&] { reader.run(r.port(), req, frame.size(), pacing); });
  ASSERT_TRUE(wait_until([&] { return stats_of(r).requests_completed == std::size(cases); }));

  // Reads nothing: the only one of these the server may drop.
  Peer silent(r.port(), kSmallReceiveBuffer);
  const auto sent = std::chrono::steady_clock::now();  // its write begins after this
  silent.send(req);
  ASSERT_TRUE(silent.readable(20'000ms));
  const auto write_began = std::chrono::steady_clock::now();  // its kernel takes a little, then nothing
  const std::uint64_t all = std::size(cases) + 1;
  // A snapshot taken while the counters are written reads all zeros.
  EXPECT_TRUE(wait_until([&] {
    const GrpcStats s = stats_of(r);
    return s.requests_completed == all && s.active_connections < all;
  }, 20'000ms));
  const auto dropped = std::chrono::steady_clock::now();
  EXPECT_GE(dropped - sent, kBound);
  EXPECT_LE(dropped - write_began, kBound + interval + 1000ms);  // the last slack: scheduling, a slow build
  EXPECT_LT(silent.receive(frame.size()).size(), frame.size());
  EXPECT_TRUE(silent.closed());

  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(readers[i].cut) << "cut after " << readers[i].got.size() << " bytes";
    EXPECT_GT(readers[i].paced, 0u);
    EXPECT_LT(readers[i].paced, frame.size()) << "the response fit in the buffers: nothing was slow";
    EXPECT_TRUE(readers[i].got == frame);
  }
}

// A writer whose peer keeps taking bytes (seen by its kernel, not by the
// writer's wake-ups, which a slow reader rarely brings) is not the one
// longest without progress: a new frame past the writing bound closes the
// stalled writer instead.
TEST(GrpcServer, WritersWhosePeerTakesBytesAreNotTakenForTheLongestStalled) {
  Running r(config_on_any_port(), ServerLimits{.max_writing_bytes = 14 << 20});  // two 6 MiB frames, not three
  const std::string req = request("Echo", std::string(kStallingBody, 'x'));
  const std::string frame = grpc_success_response("Echo:" + std::string(kStallingBody, 'x'));
  PacedReader slow(800, 100ms, 2048);  // 8 KB/s: its write does not finish while it keeps this pace
  std::atomic<bool> pacing{true};
  std::thread reader([&] { slow.run(r.port(), req, frame.size(), [&] { return pacing.load(); }); });
  ASSERT_TRUE(wait_until([&] { return stats_of(r).requests_completed == 1; }));
  auto stalled = stalled_peers(r, 1, kStallingBody);  // younger than the slow one, reads nothing
  // The server sees progress only when it samples, once an interval: the slow
  // one must go on taking bytes past two of them from here, the stalled one none.
  const auto sampled_from = std::chrono::steady_clock::now() + 2 * rt::progress_sample_interval(ServerLimits{}.write);
  ASSERT_TRUE(wait_until([&] { return slow.last_take.load() > sampled_from; }, 20'000ms));
  // Reads nothing until a writer was closed: a peer that reads at once can
  // have its kernel take the whole frame, which then never counts.
  Peer third(r.port(), kSmallReceiveBuffer);
  third.send(req);
  EXPECT_TRUE(wait_until([&] {
    const GrpcStats s = stats_of(r);
    return s.requests_completed == 3 && s.active_connections == 2;
  }, 20'000ms));
  EXPECT_LT(stalled[0]->receive(frame.size()).size(), frame.size());
  EXPECT_TRUE(stalled[0]->closed());
  EXPECT_TRUE(third.receive(frame.size(), 20'000ms) == frame);
  pacing = false;
  reader.join();
  EXPECT_FALSE(slow.cut) << "cut after " << slow.got.size() << " bytes";
  EXPECT_TRUE(slow.got == frame);
}


// Peers that send a head announcing a large body and all of it but its last
// byte, then wait: the bodies being read share one bound with the waiting
// requests, so the server holds at most that bound of them; the ones that
// took their room first are refused (counted as failed, told, closed) to make
// room for the later ones, and a normal call is answered meanwhile.
TEST(GrpcServer, BodiesWithheldByOneByteAreBoundedWithTheWaitingOnes) {
  // What all of them would hold is many times what earlier tests may have
  // left with the allocator, so that cannot hide it.
  constexpr std::size_t kBody = 4 << 20;
  constexpr std::size_t kRoom = 16 << 20;  // three such bodies with their heads, not four
  constexpr int kPeers = 64;
  constexpr int kHeld = 3;
  // What the server may hold beside the bodies: the buffers of refused bodies
  // kept for reuse, heads, each serving thread's read chunk, bodies given up
  // and not yet freed, and what the allocator keeps.
  constexpr std::size_t kMargin = rt::large_buffers::kWarmBytes + (16 << 20);
  Running r(config_on_any_port(), ServerLimits{.max_pending_bytes = kRoom});
  const std::string req = request("W", std::string(kBody, 'b'));
  const std::string_view all_but_last(req.data(), req.size() - 1);
  ::malloc_trim(0);  // what earlier tests freed could otherwise take these bodies unseen
  const std::size_t before = memory_held();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<Peer>(r.port()));
    // A refused peer is closed while it sends: the rest of its send fails.
    (void)::send(peers.back()->fd(), all_but_last.data(), all_but_last.size(), MSG_NOSIGNAL);
  }
  EXPECT_TRUE(wait_until([&] { return stats_of(r).requests_failed == kPeers - kHeld; }))
      << stats_of(r).requests_failed;
  Peer normal(r.port());
  normal.send(":path /svc/Say\r\n\r\nhi");
  EXPECT_EQ(normal.receive(79, 10'000ms), grpc_success_response("Say:hi"));
  std::size_t peak = 0;
  for (int i = 0; i < 20; ++i) {
    peak = std::max(peak, memory_held());
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_LE(peak - std::min(peak, before), kRoom + kMargin) << "grew from " << before << " to " << peak;
  EXPECT_EQ(std::count_if(peers.begin(), peers.end(), [](auto& p) { return !p->refused_with(kStatusResourceExhausted); }),
            kHeld);
  // The last byte completes a held request, which is answered.
  for (auto& p : peers) {
    if (p->closed()) continue;
    p->send(req.substr(req.size() - 1));
    const std::string answer = grpc_success_response("W:" + std::string(kBody, 'b'));
    EXPECT_TRUE(p->receive(answer.size(), 10'000ms) == answer);
    break;
  }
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

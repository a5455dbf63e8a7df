// What large messages leave in the server's process: how often the heap is
// trimmed while they flow, what stays resident once they stop, and what stays
// warm for the next one.
#include <dlfcn.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <new>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "zorv/rt/large_buffers.h"
#include "zorv/rt/memory_return.h"
#include "support/resident.h"

namespace {

// Every trim of the heap in this process, whoever asks for it.
std::atomic<std::uint64_t> g_heap_trims{0};

}  // namespace

extern "C" int malloc_trim(size_t pad) {
  static const auto real = reinterpret_cast<int (*)(size_t)>(::dlsym(RTLD_NEXT, "malloc_trim"));
  g_heap_trims.fetch_add(1, std::memory_order_relaxed);
  return real ? real(pad) : 0;
}

namespace zorv::grpc {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using clock = std::chrono::steady_clock;

constexpr std::size_t kMessage = (std::size_t{16} << 20) - 64;  // with its prefix, within the length field

// Echoes into a block of its own, as a handler may answer large bytes.
class BlockEcho : public ServiceHandler {
 public:
  Result<std::string> handle(std::string_view, std::string_view data) override { return std::string(data); }
  Result<Reply> reply(std::string_view, std::string_view data) override {
    rt::large_buffers::Block out = rt::large_buffers::take(data.size(), rt::large_buffers::Pages::Huge);
    if (out.capacity() == 0) throw std::bad_alloc();
    out.append(data);
    return Reply{{}, std::move(out), {}};
  }
  std::string service_name() const override { return "block"; }
};

// Sets the process's warm period for a test, and the earlier one back after.
class WarmPeriod {
 public:
  explicit WarmPeriod(std::chrono::milliseconds period) : before_(rt::large_buffers::warm_period()) {
    rt::large_buffers::set_warm_period(period);
  }
  ~WarmPeriod() { rt::large_buffers::set_warm_period(before_); }
  WarmPeriod(const WarmPeriod&) = delete;
  WarmPeriod& operator=(const WarmPeriod&) = delete;

 private:
  std::chrono::milliseconds before_;
};

// `calls` echoes of `body` one after another on one connection; false at
// the first that does not come back whole.
bool echo_back_to_back(std::uint16_t port, std::string_view service, const std::string& body, int calls) {
  Peer p(port);
  const std::string req = ":path /" + std::string(service) + "/Echo\r\ncontent-length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string prefix = service == "svc" ? "Echo:" : "";
  const std::size_t answer = grpc_success_response(prefix + "x").size() - 1 + body.size();
  for (int i = 0; i < calls; ++i) {
    p.send(req);
    const std::string got = p.receive(answer, 60'000ms);
    if (got.size() != answer || got.compare(got.size() - 20 - body.size(), body.size(), body) != 0) return false;
  }
  return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCalls = 4;
#else
constexpr int kCalls = 16;
#endif

// Several connections streaming large echoes, with a quiet period short
// enough that the memory return alone would trim every 100 ms: trims in the
// process still start at most one per half second.
TEST(GrpcServerMemory, TrimsStayWithinOneEveryHalfSecondUnderManyStreams) {
  Running r(config_on_any_port(), ServerLimits{.memory_quiet = 20ms});
  r.server.registry().register_handler(std::make_shared<BlockEcho>());
  const std::string body(kMessage, 'e');
  struct Case {
    const char* name;
    std::string_view service;  // answers in the heap ("svc") or in a block
  };
  for (const Case& k : {Case{"answers in the heap", "svc"}, Case{"answers in blocks", "block"}}) {
    SCOPED_TRACE(k.name);
    const std::uint64_t trims_before = g_heap_trims.load();
    const auto begin = clock::now();
    std::atomic<int> whole{0};
    std::vector<std::thread> streams;
    for (int i = 0; i < 4; ++i)
      streams.emplace_back([&] { whole += echo_back_to_back(r.port(), k.service, body, kCalls); });
    for (std::thread& t : streams) t.join();
    const auto elapsed = clock::now() - begin;
    EXPECT_EQ(whole, 4);
    const std::uint64_t trims = g_heap_trims.load() - trims_before;
    EXPECT_LE(trims, std::uint64_t(elapsed / rt::MemoryReturn::kTrimPause) + 1)
        << trims << " trims in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
std::size_t resident() { return zorv::testing::resident_bytes(); }

// One connection making large echoes back to back leaves no thread heap of
// their size behind: once the warm period has passed, what is resident is
// what it was before, give or take a few MiB.
TEST(GrpcServerMemory, ResidentMemoryComesBackAfterOneStreamOfLargeEchoes) {
  constexpr std::size_t kMargin = 12 << 20;
  const WarmPeriod warm(300ms);
  // Quiet long enough that the trim comes after this client has freed its
  // own copies of the last answer, which a loaded machine may delay.
  Running r(config_on_any_port(), ServerLimits{.memory_quiet = 1000ms});
  r.server.registry().register_handler(std::make_shared<BlockEcho>());
  const std::string body(kMessage, 'o');
  rt::large_buffers::release_if_quiet(0s);
  ::malloc_trim(0);  // what earlier tests freed is not this test's
  const std::size_t before = resident();
  ASSERT_TRUE(echo_back_to_back(r.port(), "block", body, 2 * kCalls));
  const std::size_t peak = resident();
  std::size_t after = peak;
  wait_until([&] { return (after = resident()) <= before + kMargin; }, 10'000ms);
  std::printf("resident: %zu MB before, %zu MB after the stream, %zu MB once quiet\n", before >> 20, peak >> 20,
              after >> 20);
  EXPECT_LE(after, before + kMargin) << (rt::large_buffers::mapped_bytes() >> 20) << " MiB mapped in blocks";
  // The warm set goes a warm period after the last take, however soon the
  // resident size came down.
  EXPECT_TRUE(wait_until([] { return rt::large_buffers::kept_bytes() == 0; }));
}
#endif

// The blocks kept for reuse outlast the trim of the heap that follows a
// large call: a call a few seconds later finds them, and they go only once
// the warm period has passed with none taken.
TEST(GrpcServerMemory, KeptBlocksOutlastTheTrimAndGoAfterTheWarmPeriod) {
  struct Case {
    const char* name;
    std::chrono::milliseconds warm;
    bool kept_after_trim;
  };
  const Case cases[] = {
      {"the default warm period", rt::large_buffers::kDefaultWarmPeriod, true},
      {"a warm period shorter than the wait", 200ms, false},
  };
  const std::string body(kMessage, 'w');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rt::large_buffers::release_if_quiet(0s);
    const WarmPeriod warm(k.warm);
    Running r(config_on_any_port(), ServerLimits{.memory_quiet = 100ms});
    r.server.registry().register_handler(std::make_shared<BlockEcho>());
    const std::uint64_t trims_before = g_heap_trims.load();
    ASSERT_TRUE(echo_back_to_back(r.port(), "block", body, 1));
    // The request's block and the answer's (a short warm period may be over
    // already on a slow build).
    if (k.kept_after_trim) {
      EXPECT_GE(rt::large_buffers::kept_bytes(), 2 * kMessage);
    }
    // The trim after the quiet period, and as long again.
    ASSERT_TRUE(wait_until([&] { return g_heap_trims.load() > trims_before; }));
    std::this_thread::sleep_for(k.warm < 1s ? 4 * k.warm : 1000ms);
    if (k.kept_after_trim) {
      EXPECT_GE(rt::large_buffers::kept_bytes(), 2 * kMessage);
      const std::size_t mapped = rt::large_buffers::mapped_bytes();
      ASSERT_TRUE(echo_back_to_back(r.port(), "block", body, 1));
      EXPECT_EQ(rt::large_buffers::mapped_bytes(), mapped);  // served from the kept blocks
    } else {
      EXPECT_TRUE(wait_until([] { return rt::large_buffers::kept_bytes() == 0; }));
    }
  }
  rt::large_buffers::release_if_quiet(0s);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's address space now, from /proc/self/status.
std::size_t address_space() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib << 10;
    }
  return 0;
}

// Under a limit on the address space, a body that cannot be mapped is
// refused with status 8 and its cause, where it used to end the connection
// with no answer; the server goes on serving once there is room again.
TEST(GrpcServerMemory, ABodyThatCannotBeMappedIsRefusedWithStatus8) {
  Running r(config_on_any_port(), ServerLimits{.memory_quiet = 100ms});
  rt::large_buffers::release_if_quiet(0s);  // no warm block to serve it
  const std::string req = request("Echo", std::string(kMessage, 'm'));
  Peer p(r.port());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = address_space() + (std::size_t{8} << 20);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
  p.send(req);
  const std::string expected =
      grpc_error_response("Out of memory for the request's body", kStatusResourceExhausted);
  const std::string got = p.receive(expected.size(), 10'000ms);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &before), 0);
  EXPECT_EQ(got, expected);
  // A handler that finds no memory for its answer is refused the same way.
  class NoMemory : public ServiceHandler {
   public:
    Result<std::string> handle(std::string_view, std::string_view) override { throw std::bad_alloc(); }
    std::string service_name() const override { return "nomem"; }
  };
  r.server.registry().register_handler(std::make_shared<NoMemory>());
  Peer handler_peer(r.port());
  handler_peer.send(":path /nomem/Echo\r\ncontent-length: 1\r\n\r\nx");
  const std::string no_answer =
      grpc_error_response("Out of memory for the handler's answer", kStatusResourceExhausted);
  EXPECT_EQ(handler_peer.receive(no_answer.size()), no_answer);
  Peer again(r.port());
  again.send(req);
  const std::string answer = grpc_success_response("Echo:" + std::string(kMessage, 'm'));
  EXPECT_EQ(again.receive(answer.size(), 30'000ms), answer);
}
#endif

}  // namespace
}  // namespace zorv::grpc

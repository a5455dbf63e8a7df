// The gRPC client against an HTTP/2 peer that opens every window and then
// reads nothing: a large request cannot leave, each call ends at its time
// limit, and what the calls that gave up leave behind must stay bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server_fixture.h"
#include "zorv/grpc/client.h"

namespace zorv::grpc {
namespace {

using namespace std::chrono_literals;
using test_support::wait_until;

// Takes every connection, sends the largest windows, reads nothing; with
// `half_close` it also ends its sending side 200 ms after it took one (once
// the client has connected and a call's request is on its way).
class StalledPeer {
 public:
  explicit StalledPeer(bool half_close = false) : half_close_(half_close), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // inherited by each connection
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StalledPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : taken_) ::close(fd);
    ::close(listener_);
  }
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;
  std::uint16_t port() const { return port_; }
  std::size_t connections() {
    std::lock_guard l(mu_);
    return taken_.size();
  }

 private:
  static std::string frame(std::uint8_t kind, const std::string& payload) {
    std::string f;
    const auto n = static_cast<std::uint32_t>(payload.size());
    f += static_cast<char>(n >> 16);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
    f += static_cast<char>(kind);
    f.append(5, '\0');  // flags and stream 0
    return f + payload;
  }
  static std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  }
  void run() {
    constexpr std::uint32_t kLargest = 0x7fffffff;
    const std::string opening = frame(0x4, std::string("\x00\x04", 2) + be32(kLargest)) +
                                frame(0x8, be32(kLargest - 65535));
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      const bool incoming = ::poll(&p, 1, 20) > 0;
      if (half_close_) half_close_due();
      if (!incoming) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
      std::lock_guard l(mu_);
      taken_.push_back(fd);
      open_since_.emplace_back(fd, std::chrono::steady_clock::now());
    }
  }
  void half_close_due() {
    const auto due = std::chrono::steady_clock::now() - 200ms;
    std::erase_if(open_since_, [&](const auto& taken) {
      if (taken.second > due) return false;
      ::shutdown(taken.first, SHUT_WR);
      return true;
    });
  }

  const bool half_close_;
  int listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<int> taken_;
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> open_since_;  // the run thread's
  std::thread thread_;
};

// Counts the requests gRPC still holds past their calls.
struct Lender {
  std::atomic<int> held{0};
  RequestBytes lend(std::string_view bytes) {
    return {bytes, [this] {
              held.fetch_add(1);
              return std::function<void()>([this] { held.fetch_sub(1); });
            }};
  }
};

// Each call gives up at its limit; the connection that holds its request is
// ended, so the calls that gave up hold at most one request between them,
// and the next call connects again. Two threads call at once.
void calls_that_give_up_do_not_pile_up_their_requests(bool half_close) {
  StalledPeer peer(half_close);
  ASSERT_NE(peer.port(), 0);
  GrpcClient client("http://127.0.0.1:" + std::to_string(peer.port()));
  client.set_timeout(1);
  client.set_retry(0, 0);
  ASSERT_TRUE(client.connect());
  Lender lender;
  const std::string data(4u << 20, 'r');  // far more than the peer's buffers take in
  std::atomic<int> most_held{0};
  std::atomic<int> bounded{0};
  auto calls = [&] {
    for (int i = 0; i < 4; ++i) {
      const auto started = std::chrono::steady_clock::now();
      const auto done = client.call_into("svc", "Echo", lender.lend(data), [](std::size_t) -> char* { return nullptr; });
      ASSERT_FALSE(done);
      // A call on the connection another call ended may fail as unavailable.
      const std::string& why = done.error().message();
      EXPECT_TRUE(why.find("status: DeadlineExceeded") != std::string::npos ||
                  why.find("status: Unavailable") != std::string::npos)
          << why;
      if (std::chrono::steady_clock::now() - started < 3s) bounded.fetch_add(1);
      int seen = lender.held.load();
      for (int m = most_held.load(); seen > m && !most_held.compare_exchange_weak(m, seen);) {
      }
    }
  };
  std::thread other(calls);
  calls();
  other.join();
  EXPECT_EQ(bounded.load(), 8);
  EXPECT_LE(most_held.load(), 2);
  EXPECT_TRUE(wait_until([&] { return lender.held.load() == 0; }, 5s)) << lender.held.load() << " still held";
  EXPECT_GT(peer.connections(), 1u);
}

TEST(GrpcClientStalledPeer, CallsThatGiveUpDoNotPileUpTheirRequests) {
  calls_that_give_up_do_not_pile_up_their_requests(false);
}

// A peer that half-closes while it reads nothing: the calls end as well, and
// what they leave stays as bounded.
TEST(GrpcClientStalledPeer, CallsThatGiveUpBehindAHalfClosedPeerDoNotPileUpTheirRequests) {
  calls_that_give_up_do_not_pile_up_their_requests(true);
}

}  // namespace
}  // namespace zorv::grpc

// The gRPC client against a real gRPC server (python3-grpcio in a child
// process) through a relay that hands the answers on in pieces of many sizes,
// down to a byte: the received message then comes in many slices, small ones
// among them, and every answer must still be the bytes the server sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/python_child.h"
#include "zorv/grpc/client.h"

namespace zorv::grpc {
namespace {

using namespace std::chrono_literals;

int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

int connect_to_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Forwards one connection to `upstream`: what the client sends goes on as it
// comes; what the server answers goes back in pieces cut at sizes from a
// table (a short pause after each small one, so the client reads it alone).
class SlicingRelay {
 public:
  explicit SlicingRelay(std::uint16_t upstream) : upstream_(upstream), listener_(listen_on_loopback(port_)) {
    thread_ = std::thread([this] { run(); });
  }
  ~SlicingRelay() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  SlicingRelay(const SlicingRelay&) = delete;
  SlicingRelay& operator=(const SlicingRelay&) = delete;
  std::uint16_t port() const { return port_; }
  bool listening() const { return listener_ >= 0; }

 private:
  static constexpr std::size_t kCuts[] = {1, 40000, 3, 17, 9000, 23, 24, 2, 65536, 7, 1000, 5, 16384, 31};

  void run() {
    pollfd l{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&l, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = connect_to_loopback(upstream_);
    if (client < 0 || server < 0) {
      if (client >= 0) ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buf(256 * 1024);
    std::size_t cut = 0;
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
        if (n <= 0 || !send_all(server, buf.data(), static_cast<std::size_t>(n))) break;
      }
      if (p[1].revents) {
        const ssize_t n = ::recv(server, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        bool ok = true;
        for (std::size_t at = 0; ok && at < static_cast<std::size_t>(n);) {
          const std::size_t piece = std::min(kCuts[cut++ % std::size(kCuts)], static_cast<std::size_t>(n) - at);
          ok = send_all(client, buf.data() + at, piece);
          at += piece;
          if (piece < 64) std::this_thread::sleep_for(1ms);
        }
        if (!ok) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t upstream_;
  std::uint16_t port_ = 0;
  int listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Other threads allocating and freeing blocks of the sizes a busy program
// does, so memory a stale view points into is soon someone else's.
class HeapChurn {
 public:
  explicit HeapChurn(int threads) {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, t] {
        std::minstd_rand rng(t + 1);
        while (!stop_) {
          std::vector<std::unique_ptr<char[]>> blocks;
          for (int i = 0; i < 8; ++i) {
            const std::size_t n = 50'000 + rng() % 100'000;
            blocks.emplace_back(new char[n]);
            std::memset(blocks.back().get(), static_cast<int>(rng()), n);
          }
        }
      });
  }
  ~HeapChurn() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(GrpcClientPieces, AnswersThatArriveInManySlicesAreTheBytesTheServerSent) {
  testing::PythonChild peer("tests/python/support/grpc_peer.py", 5s);
  ASSERT_TRUE(peer.first_line().starts_with("PORT ")) << peer.first_line();
  const auto upstream = static_cast<std::uint16_t>(std::stoi(peer.first_line().substr(5)));
  SlicingRelay relay(upstream);
  ASSERT_TRUE(relay.listening());
  HeapChurn churn(2);

  GrpcClient client("http://127.0.0.1:" + std::to_string(relay.port()));
  client.set_timeout(60);
  client.set_retry(0, 0);
  ASSERT_TRUE(client.connect());
  std::uint32_t seed = 0;
  for (std::size_t size : {std::size_t{65'536 + 5}, std::size_t{100'000}, std::size_t{(1u << 20) + 3},
                           std::size_t{(4u << 20) - 16}}) {
    for (int round = 0; round < 4; ++round) {
      const std::string data = random_bytes(size, ++seed);
      auto answer = client.call("echo.Echo", "Echo", data);
      ASSERT_TRUE(answer) << answer.error().message();
      ASSERT_EQ(answer->size(), data.size());
      const auto diff = std::mismatch(data.begin(), data.end(), answer->begin());
      EXPECT_TRUE(diff.first == data.end())
          << "answer of " << size << " bytes differs from byte " << (diff.first - data.begin());
    }
  }
}

}  // namespace
}  // namespace zorv::grpc

// After a burst of peers that each asked for a large response and read none
// of it, the server gives the memory back once they are gone.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "zorv/grpc/server.h"
#include "support/resident.h"

namespace zorv::grpc {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kResponse = 6 << 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' shadow of a hundred such responses would take gigabytes.
constexpr int kPeers = 24;
// A sanitizer's resident size counts its quarantine and shadow; its count of
// the bytes allocated says what the server still holds.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t memory_now() { return __sanitizer_get_current_allocated_bytes(); }
#else
constexpr int kPeers = 101;
std::size_t memory_now() { return zorv::testing::resident_bytes(); }
#endif
constexpr std::size_t kMargin = 64 << 20;

class LargeAnswer : public ServiceHandler {
 public:
  Result<std::string> handle(std::string_view, std::string_view) override { return std::string(kResponse, 'r'); }
  std::string service_name() const override { return "large"; }
};

template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A peer that sends one request and never reads.
int send_and_stall(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 64 << 10;  // what its kernel takes in for it stays small
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string_view req = ":path /large/Get\r\n\r\n";
  EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  return fd;
}

TEST(GrpcServerMemory, ReturnsToTheSystemAfterABurstOfUnreadLargeResponses) {
  GrpcConfig config;
  config.port = 0;
  // The peers read nothing: the write bound drops them.
  GrpcServer server(config, ServerLimits{.write = 1000ms});
  server.registry().register_handler(std::make_shared<LargeAnswer>());
  ASSERT_TRUE(server.start());
  ::malloc_trim(0);  // what earlier tests freed is not this test's
  const std::size_t before = memory_now();
  std::vector<int> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(send_and_stall(*server.bound_port()));
  EXPECT_TRUE(wait_until([&] { return stats_snapshot(server.stats()).requests_completed == kPeers; }, 60s));
  std::size_t peak = memory_now();
  EXPECT_TRUE(wait_until([&] {
    peak = std::max(peak, memory_now());
    return stats_snapshot(server.stats()).active_connections == 0;
  }, 60s));
  for (int fd : peers) ::close(fd);
  std::size_t after = memory_now();
  wait_until([&] { return (after = memory_now()) <= before + kMargin; }, 10s);
  std::printf("memory held: %zu MB before, %zu MB at the peak, %zu MB after\n", before >> 20,
              peak >> 20, after >> 20);
  EXPECT_LE(after, before + kMargin);
}

}  // namespace
}  // namespace zorv::grpc

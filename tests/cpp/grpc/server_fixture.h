// What the gRPC server's tests share: a handler, a blocking peer, a running
// server on a free port.
#pragma once

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zorv/grpc/framing.h"
#include "zorv/grpc/server.h"
#include "zorv/rt/large_buffers.h"

namespace zorv::grpc::test_support {

using namespace std::chrono_literals;

// Holds "Hold" requests until opened (or 10 s passed).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock l(mu);
    cv.wait_for(l, 10s, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard l(mu);
      open = true;
    }
    cv.notify_all();
  }
};

class FixedHandler : public ServiceHandler {
 public:
  explicit FixedHandler(std::string name, std::shared_ptr<Gate> gate = std::make_shared<Gate>()) : name_(std::move(name)), gate_(std::move(gate)) {}
  Result<std::string> handle(std::string_view method, std::string_view data) override {
    if (method == "Hold") gate_->wait();
    if (method == "Big") return std::string(kMaxResponseMessage, 'x');
    if (method == "Fail") return fail(Error::other("nope"));
    return std::string(method) + ":" + std::string(data);
  }
  std::string service_name() const override { return name_; }

 private:
  std::string name_;
  std::shared_ptr<Gate> gate_;
};

// A blocking TCP client with a receive time limit. A `receive_buffer` given
// caps what the kernel takes in for it while it reads nothing.
class Peer {
 public:
  explicit Peer(std::uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until `n` bytes came, the peer closed, or `limit` passed.
  std::string receive(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  bool closed() const { return closed_; }
  // Takes in what has come so far, without waiting (kept in `received`);
  // true once the server has closed the connection.
  bool drain() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      return closed_;
    }
  }
  const std::string& received() const { return received_; }
  // The server answered with an error frame of `status` and closed, by now.
  bool refused_with(int status) {
    return drain() && received_.find("grpc-status: " + std::to_string(status) + "\r\n") != std::string::npos;
  }
  int fd() const { return fd_; }
  // The server closed the connection and nothing is left to read, or reset
  // it (closed with bytes of ours unread). Never waits.
  bool at_eof() const {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // Something came to read (or the end), within `limit`. Reads nothing.
  bool readable(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

inline std::string request(std::string_view method, std::string_view body) {
  return ":path /svc/" + std::string(method) + "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = 10'000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline GrpcConfig config_on_any_port() {
  GrpcConfig c;
  c.port = 0;
  return c;
}

struct Running {
  explicit Running(GrpcConfig c = config_on_any_port(), ServerLimits l = {}) : server(std::move(c), l) {
    server.registry().register_handler(std::make_shared<FixedHandler>("svc", gate));
    auto started = server.start();
    EXPECT_TRUE(started) << started.error().message();
  }
  ~Running() { gate->release(); }
  std::uint16_t port() const { return *server.bound_port(); }
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  GrpcServer server;
};

inline GrpcStats stats_of(const Running& r) { return stats_snapshot(r.server.stats()); }

// Large request bodies and responses lie in blocks mapped apart from the
// allocator; what is held counts every byte of those mappings too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's resident size counts its quarantine of freed blocks and its
// shadow memory; its allocator's count of live bytes says what is held (the
// runtime has it; GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
inline std::size_t memory_held() {
  return __sanitizer_get_current_allocated_bytes() + rt::large_buffers::mapped_bytes();
}
#else
// The bytes the allocator has handed out and not had back: what is held,
// whatever the allocator keeps of freed memory for later.
inline std::size_t memory_held() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd + rt::large_buffers::mapped_bytes();
}
#endif

}  // namespace zorv::grpc::test_support

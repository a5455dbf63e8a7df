// The WebSocket server's request reader: the input is what a client sends on
// one connection (opening handshake, then frames), sent to a server on
// loopback, after which the client ends its side. Whatever the bytes, the
// server answers or closes within a bound, never crashes, and keeps serving.
// links: zorv_sub_ws
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "zorv/ws/server.h"

namespace {

// The server lives as long as the process: afl-fuzz and the replay run input
// after input on one server.
zorv::ws::Server& server() {
  static std::unique_ptr<zorv::ws::Server> s = [] {
    zorv::ws::ServerConfig config;
    config.addr = "127.0.0.1";
    config.port = 0;
    config.max_message_size = 4096;
    auto made = std::make_unique<zorv::ws::Server>(config);
    if (!made->start()) std::abort();
    return made;
  }();
  return *s;
}

// Sends the bytes, ends the sending side and reads until the server closes.
// False when the server neither closes nor answers within the bound.
bool exchange(std::uint16_t port, const std::uint8_t* data, std::size_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  std::size_t off = 0;
  while (off < size) {
    ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server has already closed
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool ended = false;
  char buf[4096];
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ended = ::recv(fd, buf, sizeof buf, 0) <= 0;
  }
  ::close(fd);
  return ended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& s = server();
  const std::uint16_t port = s.local_ports().at(0);
  if (!exchange(port, data, size)) {
    std::fprintf(stderr, "the server kept a connection open after the client's end of stream\n");
    std::abort();
  }
  if (!s.is_running()) std::abort();
  return 0;
}

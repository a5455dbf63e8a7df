// The least a WebSocket server can do for a broadcast: one prebuilt 66-byte
// binary frame handed to send() once per connection, nothing else. Measured
// with the same ws_peer load as the real servers, it shows what loopback
// sends and the peers' reads cost on this machine, i.e. the best time any
// server could reach. Loopback only; answers only ws_peer's fixed handshake.
//
//   ws_floor THREADS   listens on 127.0.0.1, prints the port; accepts
//                      connections; on each stdin line:
//                        "count"  prints the number of connections;
//                        "send"   sends the frame to every connection, split
//                                 over THREADS threads, and prints the time
//                                 the sends took in microseconds.
//                      Ends at stdin's end of file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "ws_floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// ws_peer always offers the key of RFC 6455's example; this is its answer.
constexpr char kResponse[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::mutex mu;
std::vector<int> fds;

void accept_loop(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // the listener was shut down
    }
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n\r\n") == std::string::npos ||
        ::send(fd, kResponse, sizeof kResponse - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kResponse - 1)) {
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard l(mu);
    fds.push_back(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: ws_floor THREADS\n");
    return 2;
  }
  const auto threads = static_cast<std::size_t>(std::atoi(argv[1]));

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1024) != 0)
    die("bind");
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("%u\n", ntohs(a.sin_port));
  std::fflush(stdout);
  std::thread acceptor(accept_loop, listener);

  // Header of an unmasked final binary frame of 64 bytes, then the payload.
  std::string frame = {'\x82', '\x40'};
  for (int i = 0; i < 64; ++i) frame.push_back(static_cast<char>(i));

  std::vector<int> targets;
  std::atomic<bool> quit{false};
  std::barrier start(static_cast<std::ptrdiff_t>(threads));
  std::barrier done(static_cast<std::ptrdiff_t>(threads));
  auto send_slice = [&](std::size_t t) {
    // Contiguous slices: ws_peer processes connect one after another, so each
    // thread mostly feeds one peer process (its epoll lock is not contended).
    const std::size_t n = targets.size(), from = n * t / threads, to = n * (t + 1) / threads;
    for (std::size_t i = from; i < to; ++i)
      if (::send(targets[i], frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
          static_cast<ssize_t>(frame.size()))
        die("send");
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t)
    helpers.emplace_back([&, t] {
      for (;;) {
        start.arrive_and_wait();
        if (quit) return;
        send_slice(t);
        done.arrive_and_wait();
      }
    });

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "count") {
      std::lock_guard l(mu);
      std::printf("%zu\n", fds.size());
    } else if (line == "send") {
      {
        std::lock_guard l(mu);
        targets = fds;
      }
      auto t0 = std::chrono::steady_clock::now();
      start.arrive_and_wait();
      send_slice(0);
      done.arrive_and_wait();
      auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%.1f\n", us);
    }
    std::fflush(stdout);
  }
  quit = true;
  start.arrive_and_wait();
  for (auto& h : helpers) h.join();
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
  for (int fd : fds) ::close(fd);
  return 0;
}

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
//   ws_floor THREADS SIZE  the same for the large-message rows: "send" sends
//                      a prebuilt frame of SIZE bytes to every connection
//                      (non-blocking sends, each thread polling its share),
//                      and a thread per connection echoes each message the
//                      peer sends: read, unmasked, written back as one frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdint>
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
std::size_t large = 0;  // SIZE, or 0 for the 64-byte frame

bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The frame header of an unmasked final binary frame of `size` bytes.
std::string frame_header(std::size_t size) {
  std::string h = {'\x82'};
  if (size < 126) {
    h.push_back(static_cast<char>(size));
  } else if (size <= 0xffff) {
    h += {'\x7e', static_cast<char>(size >> 8), static_cast<char>(size)};
  } else {
    h.push_back('\x7f');
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i)));
  }
  return h;
}

// The least an echo does: a masked one-frame message in, unmasked, out.
void echo_loop(int fd) {
  std::vector<char> payload;
  for (;;) {
    unsigned char h[14];
    if (!read_exact(fd, reinterpret_cast<char*>(h), 2)) return;
    const unsigned len7 = h[1] & 0x7f;
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    if (!read_exact(fd, reinterpret_cast<char*>(h) + 2, extra + 4)) return;
    std::uint64_t len = len7;
    if (extra) {
      len = 0;
      for (std::size_t k = 0; k < extra; ++k) len = (len << 8) | h[2 + k];
    }
    payload.resize(len);
    if (!read_exact(fd, payload.data(), len)) return;
    std::uint64_t mask8;
    unsigned char m[8];
    for (int k = 0; k < 8; ++k) m[k] = h[2 + extra + k % 4];
    std::memcpy(&mask8, m, 8);
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, payload.data() + i, 8);
      w ^= mask8;
      std::memcpy(payload.data() + i, &w, 8);
    }
    for (; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ m[i % 4]);
    std::string head = frame_header(len);
    iovec iov[2] = {{head.data(), head.size()}, {payload.data(), payload.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    std::size_t left = head.size() + payload.size();
    while (left > 0) {
      ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      left -= static_cast<std::size_t>(n);
      for (auto remaining = static_cast<std::size_t>(n); remaining > 0;) {
        const std::size_t k = std::min(remaining, msg.msg_iov->iov_len);
        msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + k;
        msg.msg_iov->iov_len -= k;
        remaining -= k;
        if (msg.msg_iov->iov_len == 0 && msg.msg_iovlen > 1) {
          ++msg.msg_iov;
          --msg.msg_iovlen;
        }
      }
    }
  }
}

// Sends `frame` whole to each of `targets`, polling those that are full.
void send_large(const std::string& frame, const std::vector<int>& targets) {
  std::vector<std::size_t> sent(targets.size(), 0);
  std::vector<pollfd> wait;
  for (;;) {
    wait.clear();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      while (sent[i] < frame.size()) {
        ssize_t n = ::send(targets[i], frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent[i] += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          wait.push_back({targets[i], POLLOUT, 0});
          break;
        } else {
          die("send");
        }
      }
    }
    if (wait.empty()) return;
    ::poll(wait.data(), wait.size(), 1000);
  }
}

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
    if (large) std::thread(echo_loop, fd).detach();
    std::lock_guard l(mu);
    fds.push_back(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 2 && argc != 3) || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: ws_floor THREADS [SIZE]\n");
    return 2;
  }
  if (argc == 3) large = std::strtoull(argv[2], nullptr, 10);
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

  // An unmasked final binary frame of 64 (or SIZE) bytes.
  std::string frame = frame_header(large ? large : 64);
  for (std::size_t i = 0; i < (large ? large : 64); ++i) frame.push_back(static_cast<char>(i));

  std::vector<int> targets;
  std::atomic<bool> quit{false};
  std::barrier start(static_cast<std::ptrdiff_t>(threads));
  std::barrier done(static_cast<std::ptrdiff_t>(threads));
  auto send_slice = [&](std::size_t t) {
    // Contiguous slices: ws_peer processes connect one after another, so each
    // thread mostly feeds one peer process (its epoll lock is not contended).
    const std::size_t n = targets.size(), from = n * t / threads, to = n * (t + 1) / threads;
    if (large) return send_large(frame, std::vector<int>(targets.begin() + from, targets.begin() + to));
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

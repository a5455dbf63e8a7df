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
//                                 over THREADS threads (at most one per
//                                 connection), and prints the time
//                                 the sends took in microseconds.
//                      Ends at stdin's end of file.
//   ws_floor THREADS SIZE  the same for the large-message rows: "send" prints
//                      0 at once and sends a prebuilt frame of SIZE bytes to
//                      every connection (non-blocking sends, each thread
//                      polling its share and sending only to the sockets
//                      found writable, at most 1 MiB unsent in the kernel),
//                      and a thread per connection echoes each message the
//                      peer sends: read, unmasked, written back as one frame.
//                      The frame and each echo's buffer sit on huge pages,
//                      as our server asks for its large payloads: the
//                      kernel's copies out of 4 KiB pages cost more, and a
//                      floor must not do more than the server it bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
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

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr int kUnsentBound = 1 << 20;  // TCP_NOTSENT_LOWAT of the large rows

// Room for `n` bytes on huge pages; freed with std::free.
char* huge_buffer(std::size_t n) {
  const std::size_t size = (n + kHugePage) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, size);
  if (!p) die("aligned_alloc");
  ::madvise(p, size, MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

// The least an echo does: a masked one-frame message in, unmasked, out.
void echo_loop(int fd) {
  char* payload = nullptr;
  std::size_t room = 0;
  for (;;) {
    unsigned char h[14];
    if (!read_exact(fd, reinterpret_cast<char*>(h), 2)) break;
    const unsigned len7 = h[1] & 0x7f;
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    if (!read_exact(fd, reinterpret_cast<char*>(h) + 2, extra + 4)) break;
    std::uint64_t len = len7;
    if (extra) {
      len = 0;
      for (std::size_t k = 0; k < extra; ++k) len = (len << 8) | h[2 + k];
    }
    if (len > room) {
      std::free(payload);
      payload = huge_buffer(room = len);
    }
    if (!read_exact(fd, payload, len)) break;
    std::uint64_t mask8;
    unsigned char m[8];
    for (int k = 0; k < 8; ++k) m[k] = h[2 + extra + k % 4];
    std::memcpy(&mask8, m, 8);
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, payload + i, 8);
      w ^= mask8;
      std::memcpy(payload + i, &w, 8);
    }
    for (; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ m[i % 4]);
    std::string head = frame_header(len);
    iovec iov[2] = {{head.data(), head.size()}, {payload, len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    std::size_t left = head.size() + len;
    while (left > 0) {
      ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::free(payload);
        return;
      }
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
  std::free(payload);
}

// Sends `frame` whole to each of `targets`: to each as much as its socket
// takes, then to those the poll finds writable again, and to no other.
void send_large(std::string_view frame, const std::vector<int>& targets) {
  std::vector<std::size_t> sent(targets.size(), 0);
  // Sends what the socket takes; true once the frame is all sent.
  auto push = [&](std::size_t i) {
    while (sent[i] < frame.size()) {
      ssize_t n = ::send(targets[i], frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        sent[i] += static_cast<std::size_t>(n);
      else if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
      else
        die("send");
    }
    return true;
  };
  std::vector<pollfd> waiting;  // full sockets with bytes left, and which target each is
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (!push(i)) {
      waiting.push_back({targets[i], POLLOUT, 0});
      index.push_back(i);
    }
  while (!waiting.empty()) {
    ::poll(waiting.data(), waiting.size(), 1000);
    std::size_t kept = 0;
    for (std::size_t j = 0; j < waiting.size(); ++j) {
      if (waiting[j].revents != 0 && push(index[j])) continue;
      waiting[kept] = {waiting[j].fd, POLLOUT, 0};
      index[kept++] = index[j];
    }
    waiting.resize(kept);
    index.resize(kept);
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
    if (large) {
      // Little of a large frame waits unsent in the kernel, as in our server:
      // a single peer's 16 MiB broadcast came about 8% faster so.
      ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentBound, sizeof kUnsentBound);
      std::thread(echo_loop, fd).detach();
    }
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
  const std::size_t payload = large ? large : 64;
  const std::string header = frame_header(payload);
  char* bytes = huge_buffer(header.size() + payload);
  std::memcpy(bytes, header.data(), header.size());
  for (std::size_t i = 0; i < payload; ++i) bytes[header.size() + i] = static_cast<char>(i);
  const std::string_view frame(bytes, header.size() + payload);

  std::vector<int> targets;
  // Threads that send this time: no more than there are connections, so a
  // send to one peer wakes no other thread (ours wakes one for it).
  std::size_t active = 1;
  std::atomic<bool> quit{false};
  std::vector<std::unique_ptr<std::binary_semaphore>> go;  // one per helper
  std::atomic<std::size_t> busy{0};                         // helpers still sending
  auto send_slice = [&](std::size_t t) {
    // Contiguous slices: ws_peer processes connect one after another, so each
    // thread mostly feeds one peer process (its epoll lock is not contended).
    const std::size_t n = targets.size(), from = n * t / active, to = n * (t + 1) / active;
    if (large) return send_large(frame, std::vector<int>(targets.begin() + from, targets.begin() + to));
    for (std::size_t i = from; i < to; ++i)
      if (::send(targets[i], frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
          static_cast<ssize_t>(frame.size()))
        die("send");
  };
  for (std::size_t t = 1; t < threads; ++t) go.push_back(std::make_unique<std::binary_semaphore>(0));
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t)
    helpers.emplace_back([&, t] {
      for (;;) {
        go[t - 1]->acquire();
        if (quit) return;
        send_slice(t);
        if (busy.fetch_sub(1) == 1) busy.notify_one();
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
      // A large send is answered at once, as our broadcast returns before
      // its sends: the caller goes straight to waiting for the peers.
      if (large) {
        std::printf("0\n");
        std::fflush(stdout);
      }
      auto t0 = std::chrono::steady_clock::now();
      active = std::clamp<std::size_t>(targets.size(), 1, threads);
      busy = active - 1;
      for (std::size_t t = 1; t < active; ++t) go[t - 1]->release();
      send_slice(0);
      for (std::size_t b; (b = busy.load()) != 0;) busy.wait(b);
      auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      if (!large) std::printf("%.1f\n", us);
    }
    std::fflush(stdout);
  }
  quit = true;
  for (auto& g : go) g->release();
  for (auto& h : helpers) h.join();
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
  for (int fd : fds) ::close(fd);
  std::free(bytes);
  return 0;
}

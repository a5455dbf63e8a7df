// A cheap WebSocket client load for the server benchmark: many connections in
// one process on one epoll loop, hand-written frames, so that what is measured
// is the server's work and not the client's. Same program, same work against
// every server it is pointed at. Loopback only.
//
//   ws_peer echo PORT CONNS     opens CONNS connections, prints "ready"; for
//                               each stdin line "go K" every connection makes
//                               K sequential round trips of a 64-byte binary
//                               message (all connections at once), then
//                               "done" is printed.
//   ws_peer fanout PORT CONNS   opens CONNS connections, prints "ready"; each
//                               time CONNS binary messages have arrived, "got".
//   ws_peer echo-large PORT CONNS SIZE
//   ws_peer fanout-large PORT CONNS
//                               the same with messages of any size (SIZE bytes
//                               for the echo): a thread and a blocking socket
//                               per connection, each message's bytes dropped
//                               as they arrive, so that the peer keeps up with
//                               a server that sends megabytes.
// All end at stdin's end of file, closing every connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPayload = 64;
constexpr unsigned char kMask[4] = {0x12, 0x34, 0x56, 0x78};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "ws_peer: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// One masked client frame.
std::string client_frame(unsigned char opcode, const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  f.push_back(static_cast<char>(0x80 | payload.size()));  // control and bench frames stay under 126 bytes
  f.append(reinterpret_cast<const char*>(kMask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ kMask[i % 4]));
  return f;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      die("send");
    }
  }
}

struct Conn {
  int fd = -1;
  std::string in;
  unsigned remaining = 0;  // echo: round trips still to make
};

Conn open_connection(std::uint16_t port) {
  Conn c;
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.fd < 0) die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
  int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  send_all(c.fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) die("handshake");
    head.append(buf, static_cast<std::size_t>(n));
  }
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    std::fprintf(stderr, "ws_peer: handshake refused: %s\n", head.substr(0, head.find('\r')).c_str());
    std::exit(1);
  }
  c.in = head.substr(head.find("\r\n\r\n") + 4);
  ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  return c;
}

// A masked binary message of `size` bytes in one frame.
std::string large_client_frame(std::size_t size) {
  std::string f;
  f.push_back('\x82');
  if (size < 126) {
    f.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(size >> 8));
    f.push_back(static_cast<char>(size));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i)));
  }
  f.append(reinterpret_cast<const char*>(kMask), 4);
  for (std::size_t i = 0; i < size; ++i) f.push_back(static_cast<char>('x' ^ kMask[i % 4]));
  return f;
}

// Follows the server's frames on a blocking socket without keeping their
// payloads: wait() returns once a whole data message more has arrived.
// Pings are answered; a close ends the run.
class MessageReader {
 public:
  MessageReader(int fd, const std::string& already) : fd_(fd), buf_(256 * 1024) { take(already.data(), already.size()); }

  void wait() {
    while (messages_ == 0) {
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n == 0) {
        std::fprintf(stderr, "ws_peer: the server ended a connection\n");
        std::exit(1);
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        die("recv");
      }
      take(buf_.data(), static_cast<std::size_t>(n));
    }
    --messages_;
  }

 private:
  void take(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (left_ > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
        if (opcode_ >= 8) control_.append(p + i, k);
        i += k;
        left_ -= k;
        if (left_ == 0) frame_done();
        continue;
      }
      head_[have_++] = static_cast<unsigned char>(p[i++]);
      if (have_ < 2) continue;
      const unsigned len7 = head_[1] & 0x7f;
      const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
      if (have_ < need) continue;
      have_ = 0;
      std::uint64_t len = len7;
      if (len7 >= 126) {
        len = 0;
        for (std::size_t k = 0; k + 2 < need; ++k) len = (len << 8) | head_[2 + k];
      }
      opcode_ = head_[0] & 0x0f;
      fin_ = (head_[0] & 0x80) != 0;
      control_.clear();
      left_ = len;
      if (left_ == 0) frame_done();
    }
  }

  void frame_done() {
    if (opcode_ == 0x9) {
      send_all(fd_, client_frame(0xA, control_));
    } else if (opcode_ == 0x8) {
      std::fprintf(stderr, "ws_peer: the server closed a connection\n");
      std::exit(1);
    } else if (opcode_ < 3 && fin_) {
      ++messages_;
    }
  }

  int fd_;
  std::vector<char> buf_;
  unsigned char head_[10]{};
  std::size_t have_ = 0;
  std::uint64_t left_ = 0;
  unsigned opcode_ = 0;
  bool fin_ = false;
  std::string control_;
  unsigned messages_ = 0;
};

int run_large(bool echo, std::uint16_t port, std::size_t count, std::size_t size) {
  std::vector<Conn> conns;
  conns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    conns.push_back(open_connection(port));
    ::fcntl(conns.back().fd, F_SETFL, ::fcntl(conns.back().fd, F_GETFL) & ~O_NONBLOCK);
  }
  const std::string message = echo ? large_client_frame(size) : std::string();
  std::mutex mu;
  std::condition_variable cv;
  unsigned generation = 0, rounds = 0;
  std::atomic<std::size_t> pending{0};
  std::mutex out_mu;
  auto say = [&](const char* word) {
    std::lock_guard l(out_mu);
    std::printf("%s\n", word);
    std::fflush(stdout);
  };
  std::vector<std::thread> threads;
  for (auto& c : conns)
    threads.emplace_back([&, fd = c.fd, already = c.in] {
      MessageReader reader(fd, already);
      if (!echo) {
        for (;;) {
          reader.wait();
          if (pending.fetch_add(1) + 1 == count) {
            pending = 0;
            say("got");
          }
        }
      }
      unsigned seen = 0;
      for (;;) {
        unsigned k;
        {
          std::unique_lock l(mu);
          cv.wait(l, [&] { return generation != seen; });
          seen = generation;
          k = rounds;
        }
        for (unsigned r = 0; r < k; ++r) {
          send_all(fd, message);
          reader.wait();
        }
        if (pending.fetch_sub(1) == 1) say("done");
      }
    });
  say("ready");
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(0, buf, sizeof buf);
    if (got <= 0) break;
    line.append(buf, static_cast<std::size_t>(got));
    for (std::size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
      unsigned k = 0;
      if (!echo || std::sscanf(line.c_str(), "go %u", &k) != 1 || k == 0) continue;
      pending = count;
      std::lock_guard l(mu);
      rounds = k;
      ++generation;
      cv.notify_all();
    }
  }
  // The threads may be blocked in recv: the connections close with the process.
  std::fflush(stdout);
  std::_Exit(0);
}

// Takes every complete server frame out of c.in: data frames are counted,
// pings answered; returns the number of data messages. A close ends the run.
unsigned take_frames(Conn& c) {
  unsigned messages = 0;
  std::size_t pos = 0;
  for (;;) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.in.data()) + pos;
    std::size_t avail = c.in.size() - pos;
    if (avail < 2) break;
    std::uint64_t len = p[1] & 0x7f;
    std::size_t head = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (std::uint64_t{p[2]} << 8) | p[3];
      head = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
      head = 10;
    }
    if (avail < head + len) break;
    const unsigned opcode = p[0] & 0x0f;
    if (opcode == 0x9) {
      send_all(c.fd, client_frame(0xA, c.in.substr(pos + head, len)));
    } else if (opcode == 0x8) {
      std::fprintf(stderr, "ws_peer: the server closed a connection\n");
      std::exit(1);
    } else if (opcode == 0x1 || opcode == 0x2) {
      ++messages;
    }
    pos += head + len;
  }
  c.in.erase(0, pos);
  return messages;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "echo-large") == 0)
    return run_large(true, static_cast<std::uint16_t>(std::atoi(argv[2])), std::strtoull(argv[3], nullptr, 10),
                     std::strtoull(argv[4], nullptr, 10));
  if (argc == 4 && std::strcmp(argv[1], "fanout-large") == 0)
    return run_large(false, static_cast<std::uint16_t>(std::atoi(argv[2])), std::strtoull(argv[3], nullptr, 10), 0);
  if (argc != 4) {
    std::fprintf(stderr, "usage: ws_peer echo|fanout PORT CONNS | echo-large PORT CONNS SIZE | fanout-large PORT CONNS\n");
    return 2;
  }
  const bool echo = std::strcmp(argv[1], "echo") == 0;
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const auto count = static_cast<std::size_t>(std::atoi(argv[3]));

  std::vector<Conn> conns;
  conns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) conns.push_back(open_connection(port));

  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) die("epoll_create1");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = count;  // stdin
  ::epoll_ctl(ep, EPOLL_CTL_ADD, 0, &ev);
  for (std::size_t i = 0; i < count; ++i) {
    ev.data.u64 = i;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev) != 0) die("epoll_ctl");
  }

  const std::string message = client_frame(0x2, std::string(kPayload, 'x'));
  std::string command;
  std::size_t pending = 0;  // echo: connections still at work; fanout: messages seen this round
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<epoll_event> events(256);
  char buf[65536];
  for (;;) {
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("epoll_wait");
    }
    for (int e = 0; e < n; ++e) {
      const std::size_t i = events[e].data.u64;
      if (i == count) {
        ssize_t got = ::read(0, buf, sizeof buf);
        if (got <= 0) {
          for (auto& c : conns) ::close(c.fd);
          return 0;
        }
        command.append(buf, static_cast<std::size_t>(got));
        for (std::size_t nl; (nl = command.find('\n')) != std::string::npos; command.erase(0, nl + 1)) {
          unsigned k = 0;
          if (!echo || std::sscanf(command.c_str(), "go %u", &k) != 1 || k == 0) continue;
          pending = count;
          for (auto& c : conns) {
            c.remaining = k;
            send_all(c.fd, message);
          }
        }
        continue;
      }
      Conn& c = conns[i];
      // Level-triggered: what a full buffer leaves behind comes with the next
      // wait, so one read per readiness is enough (syscalls are the cost here).
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got == 0) {
        std::fprintf(stderr, "ws_peer: the server ended a connection\n");
        return 1;
      }
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        die("recv");
      }
      c.in.append(buf, static_cast<std::size_t>(got));
      for (unsigned m = take_frames(c); m > 0; --m) {
        if (echo) {
          if (c.remaining == 0) continue;
          if (--c.remaining > 0) {
            send_all(c.fd, message);
          } else if (--pending == 0) {
            std::printf("done\n");
            std::fflush(stdout);
          }
        } else if (++pending == count) {
          pending = 0;
          std::printf("got\n");
          std::fflush(stdout);
        }
      }
    }
  }
}

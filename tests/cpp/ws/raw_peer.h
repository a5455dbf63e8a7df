// A raw TCP WebSocket peer for server tests: hand-written handshakes, frames
// and silences that a proper client library would never produce. Blocking
// sockets with receive timeouts; loopback only. Also the servers they meet
// and the listings that leak checks compare (descriptors, threads).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zorv/ws/server.h"

namespace zorv::ws::testing {

// A server on a free port with the given heartbeat (seconds).
inline ServerConfig server_config(std::uint64_t interval, std::uint64_t timeout) {
  ServerConfig c;
  c.port = 0;
  c.heartbeat_interval = interval;
  c.heartbeat_timeout = timeout;
  return c;
}

class RawPeer {
 public:
  // `receive_buffer` (SO_RCVBUF) is set before connecting: set later, on a
  // connection whose window scale was agreed for a larger buffer, the window
  // may never open again.
  explicit RawPeer(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }

  bool write_all(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sends a valid upgrade request; returns the status line of the answer.
  std::string handshake() {
    write_all(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return read_head();
  }

  // Reads up to the end of an HTTP head; returns its first line.
  std::string read_head() {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd_, &c, 1, 0) != 1) break;
      head.push_back(c);
    }
    return head.substr(0, head.find("\r\n"));
  }

  // One masked client frame.
  bool send_frame(std::uint8_t opcode, const std::string& payload, bool fin = true) {
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    std::uint64_t n = payload.size();
    if (n < 126) {
      f.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(n >> 8));
      f.push_back(static_cast<char>(n & 0xff));
    } else {
      f.push_back(static_cast<char>(0x80 | 127));
      for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return write_all(f);
  }

  struct Frame {
    std::uint8_t opcode;
    std::string payload;
  };
  // One unmasked server frame, or empty on timeout / end of stream.
  std::optional<Frame> read_frame() {
    std::uint8_t h[2];
    if (!read_exact(h, 2)) return std::nullopt;
    std::uint64_t n = h[1] & 0x7f;
    if (n == 126) {
      std::uint8_t e[2];
      if (!read_exact(e, 2)) return std::nullopt;
      n = (std::uint64_t{e[0]} << 8) | e[1];
    } else if (n == 127) {
      std::uint8_t e[8];
      if (!read_exact(e, 8)) return std::nullopt;
      n = 0;
      for (auto b : e) n = (n << 8) | b;
    }
    std::string payload(n, '\0');
    if (n && !read_exact(reinterpret_cast<std::uint8_t*>(payload.data()), n)) return std::nullopt;
    return Frame{static_cast<std::uint8_t>(h[0] & 0x0f), std::move(payload)};
  }

  // True when the server closed the TCP connection within `timeout`
  // (frames that arrive meanwhile are skipped).
  bool closed_within(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

  int fd() const { return fd_; }

 private:
  bool read_exact(std::uint8_t* out, std::size_t n) {
    std::size_t off = 0;
    while (off < n) {
      ssize_t r = ::recv(fd_, out + off, n - off, 0);
      if (r <= 0) return false;
      off += static_cast<std::size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// A whole unmasked server frame taken from the front of `in`, or nothing
// while the bytes there make none yet.
struct WireFrame {
  bool fin;
  std::uint8_t opcode;
  std::string payload;
};
inline std::optional<WireFrame> take_frame(std::string& in) {
  if (in.size() < 2) return std::nullopt;
  std::size_t head = 2;
  std::uint64_t len = static_cast<unsigned char>(in[1]) & 0x7f;
  if (len == 126) head = 4;
  if (len == 127) head = 10;
  if (in.size() < head) return std::nullopt;
  if (len >= 126) {
    len = 0;
    for (std::size_t i = 2; i < head; ++i) len = (len << 8) | static_cast<unsigned char>(in[i]);
  }
  if (in.size() < head + len) return std::nullopt;
  WireFrame f{(static_cast<unsigned char>(in[0]) & 0x80) != 0, static_cast<std::uint8_t>(in[0] & 0x0f),
              in.substr(head, len)};
  in.erase(0, head + len);
  return f;
}

// Polls `cond` until it holds or `timeout` passes.
template <class F>
bool eventually(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Entries of a /proc directory with what each names (a descriptor's target,
// or nothing for a thread). Kept by identity, not counted: threads and
// descriptors of earlier tests may still be closing, which lowers a count.
inline std::map<std::string, std::string> proc_entries(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    const std::string own = std::to_string(::dirfd(d));  // the listing's own descriptor
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == own) continue;
      std::error_code ec;
      auto target = std::filesystem::read_symlink(dir + "/" + name, ec);
      out.emplace(name, ec ? "" : target.string());
    }
    ::closedir(d);
  }
  return out;
}

// What is open now and was not in before (or was, naming something else).
inline std::vector<std::string> added_since(const std::map<std::string, std::string>& before, const std::string& dir) {
  std::vector<std::string> added;
  for (const auto& [name, target] : proc_entries(dir)) {
    auto it = before.find(name);
    if (it == before.end() || it->second != target) added.push_back(name + " " + target);
  }
  return added;
}

}  // namespace zorv::ws::testing

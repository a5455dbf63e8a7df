// A loopback HTTP stub for the tests of this folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zorv::testing {

// A loopback HTTP server answering every request with one canned response;
// it records the last request line. While held, a request that arrived waits
// for release() (at most 10 s) before it is answered.
class StubHttp {
 public:
  // `response` goes out byte for byte, so it must be a whole HTTP message, such as http_answer()
  // builds.
  explicit StubHttp(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // sin_port was left 0, so the kernel picks the port at bind; it is read back here for base()
    // and the destructor.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    // Started in the body, once all members are constructed: the thread uses m_ and cv_, which are
    // declared after thread_. Connections are served one at a time, so while one is held the next
    // waits in the backlog and is not yet counted.
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        char buf[4096];
        // One read of at most 4096 bytes is taken as the request.
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) {
          std::string req(buf, static_cast<std::size_t>(n));
          std::unique_lock l(m_);
          request_line_ = req.substr(0, req.find("\r\n"));
          auth_ = req.find("Authorization: Basic ") != std::string::npos;
          ++requests_;
          cv_.notify_all();
          // The wait gives up m_, so request_line(), wait_for_requests() and release() can run
          // while the answer is held back.
          cv_.wait_for(l, std::chrono::seconds(10), [&] { return !held_; });
        }
        ::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~StubHttp() {
    // Frees a held request first; otherwise the join below could take up to 10 s.
    release();
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // Wake the accept.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(s);
    // Joined before fd_ is closed, so the thread never calls accept on a closed or reused
    // descriptor.
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request_line() {
    std::lock_guard l(m_);
    return request_line_;
  }
  // Tells of the latest request only; each one overwrites auth_.
  bool saw_auth() {
    std::lock_guard l(m_);
    return auth_;
  }
  void hold() {
    std::lock_guard l(m_);
    held_ = true;
  }
  void release() {
    std::lock_guard l(m_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits (at most 10 s) until `count` requests have arrived.
  bool wait_for_requests(int count) {
    // requests_ is never reset: after two requests, waiting for one more means a `count` of 3.
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return requests_ >= count; });
  }

 private:
  std::string response_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string request_line_;
  bool auth_ = false;
  bool held_ = false;
  int requests_ = 0;
};

// `status` is code and reason, as in "200 OK"; a body of "{}" gives Content-Length: 2.
inline std::string http_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}


}  // namespace zorv::testing

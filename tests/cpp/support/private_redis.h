// A redis-server of the test's own on a free 127.0.0.1 port, so that a test
// may pause (SIGSTOP), resume, kill and restart it. With `durable`, every
// write is synced to an append-only file in a temporary directory, so a
// killed server restarts with what it acknowledged. The process is killed
// and reaped when the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/free_port.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace zorv::testing {

inline constexpr const char* kRedisServer = "/usr/bin/redis-server";

class PrivateRedis {
 public:
  explicit PrivateRedis(bool durable = false) : port_(free_loopback_port()), durable_(durable) { start(); }
  ~PrivateRedis() { stop(); }
  PrivateRedis(const PrivateRedis&) = delete;
  PrivateRedis& operator=(const PrivateRedis&) = delete;

  static bool available() { return ::access(kRedisServer, X_OK) == 0; }

  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0; }

  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Starts the server (again, on the same port) and waits until it answers.
  void start() {
    const std::string port = std::to_string(port_);
    const std::string dir = dir_.path().string();
    const char* aof = durable_ ? "yes" : "no";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(kRedisServer, kRedisServer, "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
              "--appendonly", aof, "--appendfsync", "always", "--dir", dir.c_str(), "--loglevel", "warning",
              "--logfile", "redis.log",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

 private:
  bool answers() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // Ready once it answers PING (while loading its file it answers -LOADING).
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::write(fd, "PING\r\n", 6) == 6;
    char buf[16] = {};
    ok = ok && ::read(fd, buf, sizeof buf - 1) > 0 && std::string(buf).starts_with("+PONG");
    ::close(fd);
    return ok;
  }

  TempDir dir_;
  std::uint16_t port_;
  bool durable_;
  pid_t pid_ = -1;
};

}  // namespace zorv::testing

// Skips (or, under CI=true, fails) a test when redis-server is not installed.
#define ZORV_REQUIRE_REDIS_SERVER()                                                  \
  if (!::zorv::testing::PrivateRedis::available()) {                                \
    if (::zorv::testing::in_ci()) GTEST_FAIL() << "redis-server is not installed"; \
    GTEST_SKIP() << "redis-server is not installed";                                \
  }

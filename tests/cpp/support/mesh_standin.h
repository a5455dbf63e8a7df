// The loopback peers of tests/python/mesh_standin.py, run as a child
// process: an HTTP server (GET /status/<code>), a listener that never
// answers and one that accepts and closes. Ended (stdin closed, then killed
// if it lingers) when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace zorv::testing {

class MeshStandin {
 public:
  MeshStandin() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::string script = std::string(ZORV_SOURCE_DIR) + "/tests/python/mesh_standin.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    http_ = port_of(line, "\"http\": ");
    silent_ = port_of(line, "\"silent\": ");
    tcp_ = port_of(line, "\"tcp\": ");
    if (!http_ || !silent_ || !tcp_) throw std::runtime_error("stand-in did not start: " + line);
  }
  ~MeshStandin() {
    ::close(stdin_);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  MeshStandin(const MeshStandin&) = delete;
  MeshStandin& operator=(const MeshStandin&) = delete;

  std::string http_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_) + path; }
  std::string silent_url() const { return "http://127.0.0.1:" + std::to_string(silent_) + "/health"; }
  std::string tcp_address() const { return "127.0.0.1:" + std::to_string(tcp_); }

 private:
  static std::uint16_t port_of(const std::string& line, const std::string& key) {
    auto at = line.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoul(line.substr(at + key.size())));
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t http_ = 0, silent_ = 0, tcp_ = 0;
};

}  // namespace zorv::testing

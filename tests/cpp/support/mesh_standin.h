// The loopback peers of tests/python/mesh_standin.py, run as a child
// process: an HTTP server (GET /status/<code>), a listener that never
// answers and one that accepts and closes. Ended (stdin closed, then killed
// if it lingers) when the object goes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/python_child.h"

namespace zorv::testing {

class MeshStandin {
 public:
  MeshStandin() {
    const std::string& line = child_.first_line();
    http_ = port_of(line, "\"http\": ");
    silent_ = port_of(line, "\"silent\": ");
    tcp_ = port_of(line, "\"tcp\": ");
    if (!http_ || !silent_ || !tcp_) throw std::runtime_error("stand-in did not start: " + line);
  }

  std::string http_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_) + path; }
  std::string silent_url() const { return "http://127.0.0.1:" + std::to_string(silent_) + "/health"; }
  std::string tcp_address() const { return "127.0.0.1:" + std::to_string(tcp_); }

 private:
  static std::uint16_t port_of(const std::string& line, const std::string& key) {
    auto at = line.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoul(line.substr(at + key.size())));
  }
  PythonChild child_{"tests/python/mesh_standin.py"};
  std::uint16_t http_ = 0, silent_ = 0, tcp_ = 0;
};

}  // namespace zorv::testing

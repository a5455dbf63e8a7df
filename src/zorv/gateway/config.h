// The gateway's settings record: listening, limits, feature switches, CORS
// lists and log level. Plain data, never validated; of its fields only the
// rate-limiting and circuit-breaker switches are read (by Gateway::create).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::gateway {

struct GatewayConfig {
  std::string listen_address = "0.0.0.0";
  std::uint16_t listen_port = 8080;
  std::uint64_t max_connections = 10000;
  std::uint64_t request_timeout_seconds = 30;
  bool enable_rate_limiting = true;
  bool enable_circuit_breaker = true;
  bool enable_load_balancing = true;
  bool cors_enabled = true;
  std::vector<std::string> cors_origins{"*"};
  std::vector<std::string> cors_methods{"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  std::vector<std::string> cors_headers{"Content-Type", "Authorization", "X-Requested-With"};
  bool enable_logging = true;
  std::string log_level = "info";
};

}  // namespace zorv::gateway

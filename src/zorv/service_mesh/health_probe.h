// Health probes: one test of one service endpoint, reported as a
// HealthCheckResult.
//
// Three probes exist: the HTTP probe sends one request to the endpoint's own
// URI and compares the response status with the expected one (it reads the
// status line and headers only, never a body); the TCP and gRPC probes test
// whether a TCP connection to the endpoint opens (a "scheme://" prefix and any
// path are dropped first). Every probe is bounded by the settings' timeout.
// Probes hold no state and may run concurrently; each runs its I/O on the
// io_context it is given and calls `done` once, on that context.
// Asio stays out of this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/base/error.h"

namespace boost::asio {
class io_context;
}

namespace zorv::service_mesh {

// The probe kinds, by their numbers.
enum class HealthCheckType : std::uint8_t { Http = 0, Tcp = 1, Grpc = 2, Custom = 3 };

// The kind of probe an endpoint gets, by the beginning of its text
// (case-sensitive): "grpc://" or "grpcs://" -> Grpc; "http://" or "https://"
// -> Http; anything else -> Tcp. Custom is never chosen.
HealthCheckType classify_endpoint(std::string_view endpoint) noexcept;

// What a probe is told. The HTTP probe reads `method` and `expected_status`;
// every probe is bounded by `timeout`. `path`, `headers` and `body` are kept
// for callers and not sent: the request is the endpoint's own URI.
struct HealthProbeConfig {
  std::string method = "GET";
  std::uint16_t expected_status = 200;
  std::string path = "/health";
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
};

// The outcome of one probe. A probe is not told the service: `service_name`
// is always "unknown". `status_code` is present only when an HTTP response
// head arrived; `error_message` is absent exactly when the endpoint was
// found healthy. `response_time` runs on the monotonic clock.
struct HealthCheckResult {
  std::string service_name = "unknown";
  std::string endpoint;
  bool is_healthy = false;
  std::optional<std::uint16_t> status_code;
  std::chrono::nanoseconds response_time{0};
  std::optional<std::string> error_message;
};

using ProbeDone = std::function<void(Result<HealthCheckResult>)>;

class HealthProbe {
 public:
  virtual ~HealthProbe();
  // Starts one probe of `endpoint` on `io`; `done` runs once on `io` with the
  // result, or with a ServiceMesh error when no request can be formed (HTTP:
  // "Invalid URI: {}", "Failed to build request: {}"). An unreachable or
  // failing endpoint is an unhealthy result, not an error.
  virtual void check(boost::asio::io_context& io, std::string endpoint, const HealthProbeConfig& config,
                     ProbeDone done) const = 0;
};

std::unique_ptr<HealthProbe> make_http_probe();
// The TCP and the gRPC probe are the same connection test.
std::unique_ptr<HealthProbe> make_tcp_probe();
std::unique_ptr<HealthProbe> make_grpc_probe();

// Runs one probe to completion on a private io_context of the calling thread
// (for callers outside the checker, and tests).
Result<HealthCheckResult> run_probe(const HealthProbe& probe, std::string endpoint, const HealthProbeConfig& config);

}  // namespace zorv::service_mesh

// Value types of traffic management: routes between services, their match
// criteria and actions, and the per-service policy records.
//
// Every type is a plain value, copied wherever it goes. The policy records
// here are the mesh's own, distinct from the gateway's records of the same
// Python names (gateway/circuit_breaker.h, gateway/rate_limit.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorv::service_mesh {

struct WeightedDestination {
  std::string service;
  std::optional<std::string> subset;
  std::uint32_t weight = 0;
};

struct MatchCriteria {
  std::optional<std::string> path_prefix;
  std::optional<std::string> method;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> query_params;
};

// The action of a route: one of three variants.
struct RouteAction {
  struct Route {
    std::vector<WeightedDestination> destinations;
  };
  struct Redirect {
    std::string target;
  };
  struct DirectResponse {
    std::uint16_t status = 0;
    std::string body;
  };
  std::variant<Route, Redirect, DirectResponse> value;
};

struct RetryPolicy {
  std::vector<std::string> retry_on;
  std::chrono::nanoseconds per_try_timeout{0};
  std::uint32_t attempts = 0;
};

struct FaultInjection {
  std::optional<std::pair<double, std::chrono::nanoseconds>> delay;
  std::optional<std::pair<double, std::uint32_t>> abort;
};

struct TrafficRoute {
  // A route from `source_service` to `destination_service` with empty
  // criteria, the action Route with no destinations and no optional settings.
  static TrafficRoute create(std::string name, std::string source_service, std::string destination_service);

  std::string name;
  std::string source_service;
  std::string destination_service;
  MatchCriteria match_criteria;
  RouteAction action;
  std::optional<RetryPolicy> retry_policy;
  std::optional<FaultInjection> fault_injection;
  std::optional<std::chrono::nanoseconds> timeout;
};

// A stored route, shared by everyone who reads it and never changed in place.
using SharedTrafficRoute = std::shared_ptr<const TrafficRoute>;

// The mesh's circuit-breaker policy for one service (outlier ejection).
struct TrafficCircuitBreakerConfig {
  std::uint32_t consecutive_errors = 0;
  std::chrono::nanoseconds interval = std::chrono::seconds(10);
  std::chrono::nanoseconds base_ejection_time = std::chrono::seconds(30);
  double max_ejection_percent = 0.0;
};

// The mesh's rate-limit policy for one service; nothing builds one yet.
struct TrafficRateLimitConfig {
  std::uint32_t requests_per_unit = 0;
  std::chrono::nanoseconds unit{0};
};

}  // namespace zorv::service_mesh

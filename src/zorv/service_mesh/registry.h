// Records of the service mesh: its configuration, the endpoint and instance
// records with their status values, the statistics record, and the
// discovery and load-balancer records the mesh builds and keeps. Plain
// values except the two kept records, which hold their own locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zorv/gateway/circuit_breaker.h"
#include "zorv/gateway/load_balancer.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/util/clock.h"

namespace zorv::service_mesh {

enum class ServiceHealthStatus : std::uint8_t { Healthy = 0, Unhealthy = 1, Unknown = 2 };
enum class ServiceStatus : std::uint8_t { Starting = 0, Running = 1, Stopping = 2, Stopped = 3, Unhealthy = 4 };

// The mesh configuration. The constructor reads the interval, the breaker
// settings, the strategy and the traffic switch; registration and discovery
// read their own switches; the timeout and the retries are kept only.
struct ServiceMeshConfig {
  std::chrono::nanoseconds health_check_interval = std::chrono::seconds(30);
  std::chrono::nanoseconds health_check_timeout = std::chrono::seconds(5);
  gateway::CircuitBreakerConfig circuit_breaker_config;
  std::uint32_t max_retries = 3;
  bool enable_service_discovery = true;
  bool enable_health_check = true;
  bool enable_traffic_management = true;
  gateway::LoadBalancerStrategy load_balancer_strategy = gateway::LoadBalancerStrategy::RoundRobin;
};

// One registered endpoint of a service. `endpoint` is compared as plain
// text; `weight` is stored and handed back, never used to choose.
struct ServiceEndpoint {
  std::string service_name;
  std::string endpoint;
  std::uint32_t weight = 0;
  std::map<std::string, std::string> metadata;
  ServiceHealthStatus health_status = ServiceHealthStatus::Unknown;
  std::chrono::system_clock::time_point last_health_check;

  // Health Unknown, no metadata, last_health_check the clock's wall time.
  static ServiceEndpoint make(std::string service_name, std::string endpoint, std::uint32_t weight,
                              const util::Clock& clock = util::system_clock_source());
};

// A description of one running instance; nothing in the mesh keeps one.
struct ServiceInstance {
  std::string id;
  std::string service_name;
  std::string host;
  std::uint16_t port = 0;
  ServiceStatus status = ServiceStatus::Starting;
  std::map<std::string, std::string> metadata;
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point updated_at;

  static ServiceInstance make(std::string id, std::string service_name, std::string host, std::uint16_t port,
                              const util::Clock& clock = util::system_clock_source());
};

struct ServiceMeshStats {
  std::uint64_t total_services = 0;
  std::uint64_t total_endpoints = 0;
  std::uint64_t healthy_endpoints = 0;
  std::uint64_t unhealthy_endpoints = 0;
};

// The discovery record: built from the configuration and kept; registration
// and discovery work on the mesh's own tables instead.
struct ServiceDiscovery {
  std::string key_prefix = "/zor/services";
  rt::FairRwLock<std::map<std::string, std::vector<ServiceEndpoint>>> services;
  rt::FairRwLock<std::map<std::string, std::string>> watchers;
  rt::FairRwLock<std::vector<std::string>> keys;
  std::chrono::nanoseconds ttl = std::chrono::seconds(60);
  bool enabled = true;
};

}  // namespace zorv::service_mesh

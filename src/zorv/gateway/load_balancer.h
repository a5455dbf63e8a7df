// Load-balancing strategies, backend descriptions and the balancer record.
//
// The service mesh builds a balancer with its configured strategy and keeps
// it; nothing adds servers or selects one, so its lists stay empty. Safe on
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorv/rt/fair_rw_lock.h"

namespace zorv::gateway {

enum class LoadBalancerStrategy : std::uint8_t {
  RoundRobin = 0,
  WeightedRoundRobin = 1,
  LeastConnections = 2,
  Random = 3,
  IpHash = 4,
  LeastResponseTime = 5,
  ConsistentHash = 6,
};

// A backend as the caller describes it; stored as given.
struct BackendServer {
  std::string id;
  std::string url;
  std::uint32_t weight = 1;
  std::uint64_t max_connections = 100;
  std::string health_check_path = "/health";
  bool is_healthy = true;
};

// Per-server figures a balancer would keep.
struct LoadBalancerServerStats {
  std::uint64_t active_connections = 0;
  std::uint64_t total_requests = 0;
  std::uint64_t failed_requests = 0;
};

struct LoadBalancer {
  explicit LoadBalancer(LoadBalancerStrategy s) : strategy(s) {}

  rt::FairRwLock<std::vector<BackendServer>> servers;
  rt::FairRwLock<std::unordered_map<std::string, std::shared_ptr<LoadBalancerServerStats>>> server_stats;
  std::uint64_t counter = 0;
  LoadBalancerStrategy strategy;
};

}  // namespace zorv::gateway

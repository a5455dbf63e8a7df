// TrafficManager — keeps the mesh's traffic routes, filed under their source
// service in order of addition, and one circuit-breaker and one rate-limit
// policy per service.
//
// A keeper of data: nothing matches, follows or applies what it holds. A
// manager built disabled refuses every operation with the ServiceMesh error
// "Traffic management is disabled" and keeps empty tables. Each table has its
// own fair read-write lock, held for its table step only. Service names are
// compared as exact bytes. Safe on any thread; values enter and leave as copies.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/service_mesh/traffic_routes.h"

namespace zorv::service_mesh {

// One service's routes as they stood at a lookup: immutable, shared with the
// manager until it changes that service's routes (it then changes a copy).
using TrafficRouteList = std::shared_ptr<const std::vector<TrafficRoute>>;

class TrafficManager {
 public:
  // A manager with empty tables; `enabled` is fixed for its life. Never fails.
  static TrafficManager create(bool enabled);

  bool enabled() const noexcept { return enabled_; }

  // Appends `route` to its source service's list (duplicates are kept).
  Status add_traffic_route(TrafficRoute route) const;
  // Copies of the routes filed under `service_name`, oldest first; empty for
  // a service without routes.
  Result<std::vector<TrafficRoute>> get_traffic_routes(std::string_view service_name) const;
  // The same routes without copying them: the service's current list, null
  // for a service without routes. Fails as get_traffic_routes.
  Result<TrafficRouteList> traffic_route_list(std::string_view service_name) const;
  // Removes every route named `route_name` under `source_service`; a service
  // whose list empties loses its entry. Matching nothing is a success.
  Status remove_traffic_route(std::string_view source_service, std::string_view route_name) const;
  // Stores the policy for `service`, replacing an earlier one.
  Status set_rate_limit_config(std::string service, TrafficRateLimitConfig config) const;
  Status set_circuit_breaker_config(std::string service, TrafficCircuitBreakerConfig config) const;

  // Read-only views for tests and owners.
  std::size_t service_count() const;
  std::optional<TrafficRateLimitConfig> rate_limit_config(std::string_view service) const;
  std::optional<TrafficCircuitBreakerConfig> circuit_breaker_config(std::string_view service) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;
  template <class V>
  using SharedTable = std::shared_ptr<rt::FairRwLock<NameMap<V>>>;

  explicit TrafficManager(bool enabled);

  bool enabled_;
  // A list is changed in place only while the table holds its one reference.
  SharedTable<std::shared_ptr<std::vector<TrafficRoute>>> traffic_routes_;
  SharedTable<TrafficCircuitBreakerConfig> circuit_breaker_configs_;
  SharedTable<TrafficRateLimitConfig> rate_limit_configs_;
};

}  // namespace zorv::service_mesh

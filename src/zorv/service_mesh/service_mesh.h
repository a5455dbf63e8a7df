// service_mesh/ — the service mesh: the endpoint registry, discovery, health
// probes and their summary, traffic routes and their manager. Uses: base,
// util, rt, clients, gateway. Start reading at service_mesh.h.
//
// ServiceMesh — a registry of service endpoints with discovery of the
// healthy ones through a short-lived cache, and a health checker that probes
// every registered endpoint. The mesh also builds and keeps a traffic
// manager, a circuit breaker and a load balancer, which none of its
// operations call.
//
// The registry only grows: registration appends a record (no duplicate
// check) and, when health checking is on, starts the checker's probe task of
// the endpoint. An endpoint's health in the registry changes only through
// update_service_health; probe results stay inside the checker. Discovery
// answers from its cache for 30 s after a successful discovery of a service
// (on the injected clock's monotonic time), whatever changed meanwhile.
// The registry and the cache each sit behind their own lock; the lock order
// is registry before cache. All members are safe from any thread. Dropping
// the mesh drops its checker, which ends the probe tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/service_mesh/health_checker.h"
#include "zorv/service_mesh/registry.h"
#include "zorv/service_mesh/traffic_manager.h"
#include "zorv/util/clock.h"

namespace zorv::service_mesh {

class ServiceMesh {
 public:
  // How long a successful discovery answers repeated ones.
  static constexpr std::chrono::seconds kDiscoveryCacheTtl{30};

  // Builds the mesh's parts from a copy of `config`. Fails only for a zero
  // health-check interval (ServiceMesh "Check interval must be greater than
  // zero"). `clock` must outlive the mesh.
  static Result<std::shared_ptr<ServiceMesh>> create(const ServiceMeshConfig& config,
                                                     const util::Clock& clock = util::system_clock_source());
  ~ServiceMesh();
  ServiceMesh(const ServiceMesh&) = delete;
  ServiceMesh& operator=(const ServiceMesh&) = delete;

  // Appends an endpoint record (health Unknown). ServiceMesh errors, checked
  // in this order: "Service name cannot be empty", "Endpoint cannot be
  // empty", "Weight must be greater than zero"; nothing changes on failure.
  Status register_service(std::string_view service_name, std::string_view endpoint, std::uint32_t weight);
  // The service's Healthy records in registration order, from the cache when
  // a discovery of it succeeded less than 30 s ago. ServiceMesh errors:
  // "Service discovery is disabled", "Service '{}' not found", "No healthy
  // endpoints for service '{}'" (a failure leaves the cache as it was).
  Result<std::vector<ServiceEndpoint>> discover_service(std::string_view service_name) const;
  // The same discovery, answering with the cached list itself (shared and
  // never changed), for callers that copy the records out one by one.
  Result<std::shared_ptr<const std::vector<ServiceEndpoint>>> discover_service_shared(
      std::string_view service_name) const;
  // Marks the first record of the service whose endpoint text equals
  // `endpoint` Healthy or Unhealthy; an unknown service or endpoint changes
  // nothing. Never fails.
  void update_service_health(std::string_view service_name, std::string_view endpoint, bool is_healthy);
  // A copy of the configuration.
  ServiceMeshConfig get_config() const;

  // The parts the constructor built.
  const HealthChecker& health_checker() const noexcept;
  const ServiceDiscovery& service_discovery() const noexcept;
  const TrafficManager& traffic_manager() const noexcept;
  const gateway::CircuitBreaker& circuit_breaker() const noexcept;
  const gateway::LoadBalancer& load_balancer() const noexcept;

 private:
  struct Impl;
  explicit ServiceMesh(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::service_mesh

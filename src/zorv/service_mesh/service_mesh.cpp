/*
 * Keeps endpoint records in one table and recent discovery answers in another, each under its own
 * lock. Registration appends a record and, when configured, starts a probe; discovery filters a
 * service's records down to the Healthy ones and caches that list. A new record is Unknown, so a
 * service cannot be discovered until update_service_health has marked one of its endpoints
 * Healthy. That call leaves cached lists alone, so a change of health shows only after the cached
 * entry expires.
 */
#include "zorv/service_mesh/service_mesh.h"

#include <string>
#include <unordered_map>

#include "zorv/rt/fair_rw_lock.h"
#include "zorv/util/saturating.h"

namespace zorv::service_mesh {

namespace {

// One service's last successful answer. The list is immutable and shared, so callers may go on
// holding it after the entry is replaced. An expired entry is not erased; the next successful
// discovery overwrites it.
struct CachedDiscovery {
  std::shared_ptr<const std::vector<ServiceEndpoint>> endpoints;
  std::chrono::steady_clock::time_point expires_at;
};

// Adds in raw clock ticks so that a sum beyond the range stops at the limit, where plain signed
// addition would overflow. With the clock at 100 s and a ttl of 30 s the deadline is 130 s.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::chrono::nanoseconds ttl) {
  auto rep = util::saturating_add(now.time_since_epoch().count(),
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(ttl).count());
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(rep));
}

}  // namespace

struct ServiceMesh::Impl {
  Impl(const ServiceMeshConfig& config, const util::Clock& clock) : config(config), clock(clock) {
    service_discovery.enabled = config.enable_service_discovery;
  }
  ServiceMeshConfig config;
  const util::Clock& clock;
  ServiceDiscovery service_discovery;
  std::shared_ptr<HealthChecker> health_checker;
  std::shared_ptr<TrafficManager> traffic_manager;
  std::shared_ptr<gateway::CircuitBreaker> circuit_breaker;
  std::shared_ptr<gateway::LoadBalancer> load_balancer;
  rt::FairRwLock<std::unordered_map<std::string, std::vector<ServiceEndpoint>>> services;
  rt::FairRwLock<std::unordered_map<std::string, CachedDiscovery>> discovery_cache;
};

ServiceMesh::ServiceMesh(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is incomplete in the header, where unique_ptr could not delete it.
ServiceMesh::~ServiceMesh() = default;

Result<std::shared_ptr<ServiceMesh>> ServiceMesh::create(const ServiceMeshConfig& config, const util::Clock& clock) {
  auto impl = std::make_unique<Impl>(config, clock);
  // The only step that can fail, so it runs before the other parts are built.
  auto checker = HealthChecker::create(config.health_check_interval);
  if (!checker) return std::unexpected(checker.error());
  impl->health_checker = std::move(*checker);
  impl->traffic_manager = std::make_shared<TrafficManager>(TrafficManager::create(config.enable_traffic_management));
  impl->circuit_breaker =
      std::make_shared<gateway::CircuitBreaker>(gateway::CircuitBreaker::create(config.circuit_breaker_config));
  impl->load_balancer = std::make_shared<gateway::LoadBalancer>(config.load_balancer_strategy);
  // Uses new because the constructor is private and make_shared could not reach it. By now every
  // part pointer is set, which the accessors below rely on when they dereference without a check.
  return std::shared_ptr<ServiceMesh>(new ServiceMesh(std::move(impl)));
}

Status ServiceMesh::register_service(std::string_view service_name, std::string_view endpoint, std::uint32_t weight) {
  if (service_name.empty()) return std::unexpected(Error::service_mesh("Service name cannot be empty"));
  if (endpoint.empty()) return std::unexpected(Error::service_mesh("Endpoint cannot be empty"));
  if (weight == 0) return std::unexpected(Error::service_mesh("Weight must be greater than zero"));
  auto record = ServiceEndpoint::make(std::string(service_name), std::string(endpoint), weight, impl_->clock);
  auto services = impl_->services.write();
  (*services)[record.service_name].push_back(std::move(record));
  if (impl_->config.enable_health_check) {
    // Probing starts under the registry lock, so the checker sees
    // registrations in the order the registry took them.
    if (auto started = impl_->health_checker->start_health_check(service_name, endpoint); !started)
      return std::unexpected(started.error());
  }
  return {};
}

Result<std::vector<ServiceEndpoint>> ServiceMesh::discover_service(std::string_view service_name) const {
  auto found = discover_service_shared(service_name);
  if (!found) return std::unexpected(found.error());
  return **found;
}

Result<std::shared_ptr<const std::vector<ServiceEndpoint>>> ServiceMesh::discover_service_shared(
    std::string_view service_name) const {
  if (!impl_->config.enable_service_discovery)
    return std::unexpected(Error::service_mesh("Service discovery is disabled"));
  std::string name(service_name);
  {
    // This lock must be released before the registry lock is taken. The store further down takes
    // the cache lock while holding the registry lock, so holding them here in the opposite order
    // could deadlock.
    auto cache = impl_->discovery_cache.read();
    auto it = cache->find(name);
    // The comparison is strict: an entry stored at 100 s still answers just before 130 s, but at
    // exactly 130 s the list is rebuilt.
    if (it != cache->end() && impl_->clock.monotonic() < it->second.expires_at) return it->second.endpoints;
  }
  auto services = impl_->services.read();
  auto it = services->find(name);
  if (it == services->end()) return std::unexpected(Error::service_mesh("Service '" + name + "' not found"));
  auto healthy = std::make_shared<std::vector<ServiceEndpoint>>();
  for (const auto& e : it->second)
    if (e.health_status == ServiceHealthStatus::Healthy) healthy->push_back(e);
  // Failures are not cached, so the next call looks at the registry again and finds an endpoint as
  // soon as it turns Healthy.
  if (healthy->empty())
    return std::unexpected(Error::service_mesh("No healthy endpoints for service '" + name + "'"));
  auto expires_at = saturating_deadline(impl_->clock.monotonic(), kDiscoveryCacheTtl);
  std::shared_ptr<const std::vector<ServiceEndpoint>> shared = std::move(healthy);
  {
    // The registry read lock is still held, so no health update can fall between filtering the
    // records and storing the list.
    auto cache = impl_->discovery_cache.write();
    (*cache)[name] = CachedDiscovery{shared, expires_at};
  }
  return shared;
}

void ServiceMesh::update_service_health(std::string_view service_name, std::string_view endpoint, bool is_healthy) {
  auto services = impl_->services.write();
  auto it = services->find(std::string(service_name));
  if (it == services->end()) return;
  for (auto& e : it->second) {
    // The search stops at the first match. If the same endpoint text was registered twice, the
    // second record stays Unknown and out of discovery.
    if (e.endpoint != endpoint) continue;
    e.health_status = is_healthy ? ServiceHealthStatus::Healthy : ServiceHealthStatus::Unhealthy;
    e.last_health_check = impl_->clock.wall();
    return;
  }
}

ServiceMeshConfig ServiceMesh::get_config() const { return impl_->config; }
// The references returned here and below are valid only while the mesh lives.
const HealthChecker& ServiceMesh::health_checker() const noexcept { return *impl_->health_checker; }
const ServiceDiscovery& ServiceMesh::service_discovery() const noexcept { return impl_->service_discovery; }
const TrafficManager& ServiceMesh::traffic_manager() const noexcept { return *impl_->traffic_manager; }
const gateway::CircuitBreaker& ServiceMesh::circuit_breaker() const noexcept { return *impl_->circuit_breaker; }
const gateway::LoadBalancer& ServiceMesh::load_balancer() const noexcept { return *impl_->load_balancer; }

}  // namespace zorv::service_mesh

/*
 * Files traffic routes under their source service and keeps one policy of each kind per service,
 * with a separate lock for each table. Route lists are copied on write: a lookup can hand out the
 * stored list itself, and a later change first replaces a list that someone else still holds.
 * Changes therefore go through owned() under the table's write lock, and readers need no lock once
 * they have their list.
 */
#include "zorv/service_mesh/traffic_manager.h"

#include <algorithm>
#include <atomic>

namespace zorv::service_mesh {

namespace {
Error disabled() { return Error::service_mesh("Traffic management is disabled"); }

// The stored list, ready to change (the table's write lock is held): itself
// while nobody else holds it, else a copy that replaces it, so every list
// handed out stays as it was.
std::vector<TrafficRoute>& owned(std::shared_ptr<std::vector<TrafficRoute>>& list) {
  // A count of one cannot rise meanwhile: new holders copy the pointer under the table's read
  // lock, which the caller's write lock shuts out.
  if (list.use_count() == 1) {
    // Pairs with the release of the last other holder, whose reads are done.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    list = std::make_shared<std::vector<TrafficRoute>>(*list);
  }
  return *list;
}
}  // namespace

// The tables sit behind shared pointers, so a copy of the manager works on the same tables, and
// the const operations can change them.
TrafficManager::TrafficManager(bool enabled)
    : enabled_(enabled),
      traffic_routes_(std::make_shared<rt::FairRwLock<NameMap<std::shared_ptr<std::vector<TrafficRoute>>>>>()),
      circuit_breaker_configs_(std::make_shared<rt::FairRwLock<NameMap<TrafficCircuitBreakerConfig>>>()),
      rate_limit_configs_(std::make_shared<rt::FairRwLock<NameMap<TrafficRateLimitConfig>>>()) {}

TrafficManager TrafficManager::create(bool enabled) { return TrafficManager(enabled); }

Status TrafficManager::add_traffic_route(TrafficRoute route) const {
  if (!enabled_) return fail(disabled());
  auto table = traffic_routes_->write();
  // The key is looked up, and copied if new, before the route is moved into the list below; after
  // the move source_service could no longer be relied on.
  auto it = table->find(std::string_view(route.source_service));
  if (it == table->end())
    it = table->emplace(route.source_service, std::make_shared<std::vector<TrafficRoute>>()).first;
  owned(it->second).push_back(std::move(route));
  return {};
}

Result<std::vector<TrafficRoute>> TrafficManager::get_traffic_routes(std::string_view service_name) const {
  if (!enabled_) return fail(disabled());
  auto table = traffic_routes_->read();
  auto it = table->find(service_name);
  if (it == table->end()) return std::vector<TrafficRoute>{};
  return *it->second;
}

Result<TrafficRouteList> TrafficManager::traffic_route_list(std::string_view service_name) const {
  if (!enabled_) return fail(disabled());
  auto table = traffic_routes_->read();
  auto it = table->find(service_name);
  if (it == table->end()) return TrafficRouteList{};
  // The extra reference makes the next change to this service copy the list, so the caller's view
  // stays fixed.
  return TrafficRouteList(it->second);
}

Status TrafficManager::remove_traffic_route(std::string_view source_service, std::string_view route_name) const {
  if (!enabled_) return fail(disabled());
  auto table = traffic_routes_->write();
  auto it = table->find(source_service);
  if (it == table->end()) return {};
  auto named = [&](const TrafficRoute& r) { return r.name == route_name; };
  // Checked before owned(), so a name that matches nothing does not cost a copy of a shared list.
  if (std::ranges::none_of(*it->second, named)) return {};
  std::vector<TrafficRoute>& routes = owned(it->second);
  std::erase_if(routes, named);
  // Keeps service_count() to services that have routes. Removing "a" from a, b, a leaves b;
  // removing "b" then drops the entry.
  if (routes.empty()) table->erase(it);
  return {};
}

Status TrafficManager::set_rate_limit_config(std::string service, TrafficRateLimitConfig config) const {
  if (!enabled_) return fail(disabled());
  auto table = rate_limit_configs_->write();
  table->insert_or_assign(std::move(service), config);
  return {};
}

Status TrafficManager::set_circuit_breaker_config(std::string service, TrafficCircuitBreakerConfig config) const {
  if (!enabled_) return fail(disabled());
  auto table = circuit_breaker_configs_->write();
  table->insert_or_assign(std::move(service), config);
  return {};
}

// The temporary lock guard lives until the end of the full expression, so the size is read under
// the lock.
std::size_t TrafficManager::service_count() const { return traffic_routes_->read()->size(); }

std::optional<TrafficRateLimitConfig> TrafficManager::rate_limit_config(std::string_view service) const {
  auto table = rate_limit_configs_->read();
  auto it = table->find(service);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::optional<TrafficCircuitBreakerConfig> TrafficManager::circuit_breaker_config(std::string_view service) const {
  auto table = circuit_breaker_configs_->read();
  auto it = table->find(service);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

}  // namespace zorv::service_mesh

/*
 * Builds routes with a fixed default reply and keeps the router's list and cache in step. Writers
 * lock the list before the cache and hold both while they change the cache.
 */
#include "zorv/gateway/router.h"

#include <mutex>
#include <shared_mutex>

namespace zorv::gateway {

namespace {
class PythonDefaultHandler final : public RouteHandler {
 public:
  rt::Pending<GatewayResponse> call(GatewayRequest) const override {
    GatewayResponse response;
    response.status_code = 200;
    response.body = "Hello from ZORV Python!";
    return rt::Pending<GatewayResponse>::ready(std::move(response));
  }
};
}  // namespace

std::shared_ptr<RouteHandler> python_default_handler() { return std::make_shared<PythonDefaultHandler>(); }

Route Route::create(std::string method, std::string path) {
  return Route{std::move(method), std::move(path), python_default_handler(), {}};
}

void Router::add_route(Route route) {
  auto routes = write_with_context(routes_lock_, "routes for add_route");
  if (!routes) return;
  routes_.push_back(std::move(route));
  // The route stays added even when the cache lock is refused.
  if (auto cache = write_with_context(cache_lock_, "cache for add_route")) cache_.clear();
}

std::size_t Router::route_count() const {
  std::shared_lock lock(routes_lock_);
  // The shared lock is taken directly, so poison is checked by hand.
  if (routes_lock_.is_poisoned()) return 0;
  return routes_.size();
}

void Router::clear() {
  auto routes = write_with_context(routes_lock_, "routes for clear");
  if (!routes) return;
  auto cache = write_with_context(cache_lock_, "cache for clear");
  // Returning before either container is touched keeps the clearing all or nothing.
  if (!cache) return;
  routes_.clear();
  cache_.clear();
}

std::size_t Router::cache_size_for_test() const {
  std::shared_lock lock(cache_lock_);
  return cache_.size();
}

}  // namespace zorv::gateway

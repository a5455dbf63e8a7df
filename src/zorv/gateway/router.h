// The gateway's route table: routes, their handlers and the router.
//
// A Router keeps routes in order of addition and a lookup cache, each behind
// its own poisonable lock (list first, cache second). Routes are appended,
// counted and cleared; the cache is emptied whenever the list changes. A
// poisoned lock never reaches the caller: the operation quietly does nothing
// (and the count reads 0). Safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorv/base/lock.h"
#include "zorv/rt/pending.h"

namespace zorv::gateway {

struct GatewayRequest {
  std::string method;
  std::string path;
  std::string remote_addr;
  std::string body;
  std::optional<std::string> client_id;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> query;
};

struct GatewayResponse {
  std::uint16_t status_code = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string content_type;
};

// A shared, thread-safe request handler.
class RouteHandler {
 public:
  virtual ~RouteHandler() = default;
  virtual rt::Pending<GatewayResponse> call(GatewayRequest request) const = 0;
};

// The handler of every route built from Python: 200, "Hello from ZORV Python!",
// no headers, ready on its first run.
std::shared_ptr<RouteHandler> python_default_handler();

// Middleware a route could carry; none exists yet.
class Middleware {
 public:
  virtual ~Middleware() = default;
};

struct Route {
  // A route with the default handler and no middleware; method and path as given.
  static Route create(std::string method, std::string path);

  std::string method;
  std::string path;
  std::shared_ptr<RouteHandler> handler;
  std::vector<std::shared_ptr<Middleware>> middleware;
};

class Router {
 public:
  // Appends `route`; empties the cache when its lock can be had.
  void add_route(Route route);
  // The number of routes; 0 when the list lock is poisoned.
  std::size_t route_count() const;
  // Removes every route and cache entry; nothing when either lock is poisoned.
  void clear();

  // Test hooks: mark a lock poisoned, as a failing writer would.
  void poison_routes_for_test() noexcept { routes_lock_.poison(); }
  void poison_cache_for_test() noexcept { cache_lock_.poison(); }
  std::size_t cache_size_for_test() const;

 private:
  mutable RwLock routes_lock_;
  std::vector<Route> routes_;
  mutable RwLock cache_lock_;
  std::unordered_map<std::string, Route> cache_;
};

}  // namespace zorv::gateway

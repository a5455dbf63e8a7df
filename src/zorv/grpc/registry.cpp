/*
 * Looks up and swaps handlers under one shared lock held only for the map access, so a replaced
 * handler lives on until its last caller drops it.
 */
#include "zorv/grpc/registry.h"

#include "zorv/grpc/config.h"
#include "zorv/rt/fork_safe_lock.h"

namespace zorv::grpc {

ServiceHandler::~ServiceHandler() = default;

Result<ServiceHandler::Reply> ServiceHandler::reply(std::string_view method, std::string_view data) {
  Result<std::string> text = handle(method, data);
  if (!text) return fail(std::move(text.error()));
  // With no block and no keeper, size() and the server fall back to `text`.
  return Reply{std::move(*text), {}, {}};
}

GrpcStats stats_snapshot(const SharedStats& stats) {
  // If the lock isn't free at once, the caller gets all-zero counters.
  if (auto s = stats->try_read()) return **s;
  return {};
}

ServiceRegistry::ServiceRegistry() : services_(std::make_shared<rt::ForkSafeRwLock<Map>>()) {}

void ServiceRegistry::register_handler(std::shared_ptr<ServiceHandler> handler) const {
  // Asked before locking, so this virtual call can't stall or re-enter the map.
  std::string name = handler->service_name();
  std::shared_ptr<ServiceHandler> replaced;
  {
    auto map = services_->blocking_write();
    // A new name starts as a null slot, filled before readers can see it.
    auto& slot = (*map)[std::move(name)];
    replaced = std::exchange(slot, std::move(handler));
  }
  // The old handler goes after the lock is released.
}

std::vector<std::string> ServiceRegistry::list_services() const {
  auto map = services_->blocking_read();
  std::vector<std::string> names;
  names.reserve(map->size());
  for (const auto& [name, handler] : *map) names.push_back(name);
  return names;
}

std::shared_ptr<ServiceHandler> ServiceRegistry::get_handler(std::string_view name) const {
  auto map = services_->read();
  auto it = map->find(std::string(name));
  return it == map->end() ? nullptr : it->second;
}

}  // namespace zorv::grpc

/*
 * Builds a route from its three names, with an empty Route action and all other settings left at
 * their defaults.
 */
#include "zorv/service_mesh/traffic_routes.h"

namespace zorv::service_mesh {

TrafficRoute TrafficRoute::create(std::string name, std::string source_service, std::string destination_service) {
  TrafficRoute r;
  r.name = std::move(name);
  r.source_service = std::move(source_service);
  r.destination_service = std::move(destination_service);
  r.action.value = RouteAction::Route{};
  return r;
}

}  // namespace zorv::service_mesh

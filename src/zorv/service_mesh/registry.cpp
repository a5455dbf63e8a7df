/*
 * Builds endpoint and instance records stamped with the given clock's wall time; fields that are
 * not passed in keep their declared defaults, so an endpoint starts Unknown and an instance
 * Starting.
 */
#include "zorv/service_mesh/registry.h"

namespace zorv::service_mesh {

ServiceEndpoint ServiceEndpoint::make(std::string service_name, std::string endpoint, std::uint32_t weight,
                                      const util::Clock& clock) {
  ServiceEndpoint e;
  e.service_name = std::move(service_name);
  e.endpoint = std::move(endpoint);
  e.weight = weight;
  e.last_health_check = clock.wall();
  return e;
}

ServiceInstance ServiceInstance::make(std::string id, std::string service_name, std::string host, std::uint16_t port,
                                      const util::Clock& clock) {
  ServiceInstance i;
  i.id = std::move(id);
  i.service_name = std::move(service_name);
  i.host = std::move(host);
  i.port = port;
  i.created_at = clock.wall();
  // Copied, not read from the clock again, so both times are equal on a new instance.
  i.updated_at = i.created_at;
  return i;
}

}  // namespace zorv::service_mesh

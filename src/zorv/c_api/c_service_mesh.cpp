// C object of the service mesh: its configuration record.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/service_mesh/registry.h"

using namespace zorv::c_api;

struct zorv_service_mesh_config {
  zorv::service_mesh::ServiceMeshConfig value;
};

ZORV_C_API zorv_service_mesh_config* zorv_service_mesh_config_new(void) {
  return c_guarded([] { return new zorv_service_mesh_config{}; });
}

ZORV_C_API void zorv_service_mesh_config_free(zorv_service_mesh_config* config) { delete config; }

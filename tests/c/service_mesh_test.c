/* Service mesh from C: the configuration record. */
#include "check.h"
#include "zorv.h"

int main(void) {
  for (int i = 0; i < 3; i++) {
    zorv_service_mesh_config* config = zorv_service_mesh_config_new();
    zorv_service_mesh_config* other = zorv_service_mesh_config_new();
    /* Compared while both are held: two calls must give two separate records, each released on its
       own. */
    CHECK(config != NULL && other != NULL && config != other);
    zorv_service_mesh_config_free(config);
    zorv_service_mesh_config_free(other);
  }
  zorv_service_mesh_config_free(NULL);
  CHECK_DONE("c service mesh");
}

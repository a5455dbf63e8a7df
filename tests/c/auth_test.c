/* Authorization from C: the permission manager is made and released. */
#include "check.h"
#include "zorv.h"

int main(void) {
  for (int i = 0; i < 3; i++) {
    zorv_permission_manager* manager = zorv_permission_manager_new();
    zorv_permission_manager* other = zorv_permission_manager_new();
    CHECK(manager != NULL);
    CHECK(other != NULL && other != manager);
    zorv_permission_manager_free(manager);
    zorv_permission_manager_free(other);
  }
  zorv_permission_manager_free(NULL);
  CHECK_DONE("c auth");
}

/* The application builder and the hook bus. */
#include "check.h"
#include "zorv.h"

int main(void) {
  /* Repeated rounds make and release both objects, so a release that spoiled later creation would
     show up here. */
  for (int i = 0; i < 3; i++) {
    zorv_app_builder* builder = zorv_app_builder_new();
    zorv_hook_bus* bus = zorv_hook_bus_new();
    CHECK(builder != NULL);
    CHECK(bus != NULL);
    zorv_app_builder_free(builder);
    zorv_hook_bus_free(bus);
  }
  /* Releasing NULL must do nothing, as with free(). */
  zorv_app_builder_free(NULL);
  zorv_hook_bus_free(NULL);
  CHECK_DONE("c app");
}

/* Devices from C: every type number, NULL and invalid UTF-8 names. */
#include "check.h"
#include "zorv.h"

int main(void) {
  const uint32_t types[] = {0, 1, 4, 7, 8, 4294967295u};
  for (unsigned i = 0; i < sizeof types / sizeof types[0]; i++) {
    zorv_device* d = zorv_device_new("gpu0", types[i]);
    CHECK(d != NULL);
    zorv_device_free(d);
  }
  CHECK(zorv_device_new(NULL, 1) == NULL);
  CHECK(zorv_device_new("\xff\xfe", 1) == NULL);
  zorv_device* empty = zorv_device_new("", 0);
  CHECK(empty != NULL);
  zorv_device_free(empty);
  zorv_device_free(NULL);
  CHECK_DONE("c device");
}

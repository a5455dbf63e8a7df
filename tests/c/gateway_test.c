/* API gateway from C: the default settings record. */
#include "check.h"
#include "zorv.h"

int main(void) {
  for (int i = 0; i < 3; i++) {
    zorv_gateway_config* config = zorv_gateway_config_new();
    zorv_gateway_config* other = zorv_gateway_config_new();
    /* The first record is still held when the second is made, so equal pointers would reveal a
       shared static record. */
    CHECK(config != NULL && other != NULL && config != other);
    zorv_gateway_config_free(config);
    zorv_gateway_config_free(other);
  }
  zorv_gateway_config_free(NULL);
  CHECK_DONE("c gateway");
}

/* Inter-module messaging from C: protocol settings and module remote-call records. */
#include "check.h"
#include "zorv.h"

int main(void) {
  for (int i = 0; i < 3; i++) {
    zorv_protocol_config* config = zorv_protocol_config_new();
    CHECK(config != NULL);
    /* The record's five one-byte fields: Global, then four switches on. */
    const unsigned char* bytes = (const unsigned char*)config;
    CHECK(bytes[0] == 0);
    for (int b = 1; b < 5; b++) CHECK(bytes[b] == 1);
    zorv_protocol_config_free(config);

    zorv_module_rpc* rpc = zorv_module_rpc_new();
    zorv_module_rpc* other = zorv_module_rpc_new();
    CHECK(rpc != NULL && other != NULL && rpc != other);
    zorv_module_rpc_free(rpc);
    zorv_module_rpc_free(other);
  }
  zorv_module_rpc_free(NULL);
  zorv_protocol_config_free(NULL);
  CHECK_DONE("c protocol");
}

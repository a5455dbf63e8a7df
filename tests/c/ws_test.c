/* WebSocket from C: the server settings record. */
#include "check.h"
#include "zorv.h"

int main(void) {
  for (int i = 0; i < 3; i++) {
    zorv_ws_server_config* config = zorv_ws_server_config_new();
    zorv_ws_server_config* other = zorv_ws_server_config_new();
    /* Two live records must have different addresses, or the releases below would free one twice. */
    CHECK(config != NULL && other != NULL && config != other);
    zorv_ws_server_config_free(config);
    zorv_ws_server_config_free(other);
  }
  zorv_ws_server_config_free(NULL);
  CHECK_DONE("c ws");
}

// C object of the WebSocket subsystem: the server settings record.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/ws/records.h"

using namespace zorv::c_api;

struct zorv_ws_server_config {
  zorv::ws::ServerConfig value;
};

ZORV_C_API zorv_ws_server_config* zorv_ws_server_config_new(void) {
  return c_guarded([] { return new zorv_ws_server_config{}; });
}

ZORV_C_API void zorv_ws_server_config_free(zorv_ws_server_config* config) { delete config; }

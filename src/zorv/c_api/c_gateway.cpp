// C object of the API gateway: its default settings record.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/gateway/config.h"

using namespace zorv::c_api;

struct zorv_gateway_config {
  zorv::gateway::GatewayConfig value;
};

ZORV_C_API zorv_gateway_config* zorv_gateway_config_new(void) {
  return c_guarded([] { return new zorv_gateway_config{}; });
}

ZORV_C_API void zorv_gateway_config_free(zorv_gateway_config* config) { delete config; }

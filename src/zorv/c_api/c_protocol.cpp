// C objects of inter-module messaging: the protocol settings record and the
// module remote-call record.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/module_rpc/module_rpc.h"
#include "zorv/protocol/manager.h"

using namespace zorv::c_api;

// The record is the first member, so its five bytes lead the object.
struct zorv_protocol_config {
  zorv::protocol::ProtocolConfig value;
};

struct zorv_module_rpc {
  zorv::module_rpc::ModuleRPC value;
};

ZORV_C_API zorv_protocol_config* zorv_protocol_config_new(void) {
  return c_guarded([] { return new zorv_protocol_config{}; });
}

ZORV_C_API void zorv_protocol_config_free(zorv_protocol_config* config) { delete config; }

ZORV_C_API zorv_module_rpc* zorv_module_rpc_new(void) {
  return c_guarded([] { return new zorv_module_rpc{}; });
}

ZORV_C_API void zorv_module_rpc_free(zorv_module_rpc* rpc) { delete rpc; }

/*
 * Pins the defaults of the call, response and RPC records, then how an endpoint lists its methods.
 * Off a runtime thread the listing returns an empty table; on one it throws.
 */
#include "zorv/module_rpc/module_rpc.h"

#include <gtest/gtest.h>

#include "zorv/rt/fault.h"

namespace zorv::module_rpc {
namespace {

TEST(ModuleRpc, RecordsAtCreation) {
  MethodCall call{"m", "\x01\x02"};
  EXPECT_EQ(call.timeout_ms, 5000u);
  MethodResponse response;
  EXPECT_TRUE(response.result.empty() && response.error.empty() && !response.success && !response.has_error);
  ModuleRPC rpc;
  EXPECT_EQ(rpc.max_retries, 5u);
  EXPECT_EQ(rpc.pending_calls, 0u);
  EXPECT_TRUE(rpc.registry->blocking_read()->empty());
}

TEST(ModuleRpc, EndpointListsItsEmptyTable) {
  ModuleEndpoint e("mod_a");
  EXPECT_EQ(e.module_name(), "mod_a");
  EXPECT_TRUE(e.list_methods().empty());
  // While this mark lives, the thread counts as a runtime thread, so the listing must throw and
  // not block.
  rt::DrivingMark mark;
  try {
    e.list_methods();
    FAIL() << "list_methods waited on a runtime thread";
  } catch (const rt::InternalFault& f) {
    EXPECT_EQ(std::string(f.what()), std::string(rt::kBlockingInRuntimeText));
  }
}

}  // namespace
}  // namespace zorv::module_rpc

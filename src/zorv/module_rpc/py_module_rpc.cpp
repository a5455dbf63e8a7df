// Python classes of the module remote-call records.
#include "zorv/module_rpc/module_rpc.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using namespace zorv::module_rpc;

MethodCall make_call(std::string method_name, std::vector<std::uint8_t> params) {
  // The range constructor takes the length from the vector, so zero bytes survive: {0x61, 0x00,
  // 0x62} gives a string of size 3. The omitted third member keeps its default, so timeout_ms is
  // 5000.
  return MethodCall{std::move(method_name), std::string(params.begin(), params.end())};
}
// Starts with both strings empty and both flags false, so a new response reports neither success
// nor an error.
MethodResponse make_response() { return MethodResponse{}; }
ModuleEndpoint make_endpoint(std::string module_name) { return ModuleEndpoint(std::move(module_name)); }
std::string get_module_name(const ModuleEndpoint& self) { return self.module_name(); }
// Blocks until the read lock is granted, and passes on the rt::InternalFault thrown on a thread
// that drives asynchronous work.
std::vector<std::string> list_methods(const ModuleEndpoint& self) { return self.list_methods(); }

ClassSpec build_method_call() {
  // The text before the `--` line is a signature in CPython's docstring form; it is written by
  // hand, so it must change together with make_call's parameters.
  return ClassBuilder<MethodCall>("ZORVMethodCall", "ZORVMethodCall(method_name, params)\n--\n\n")
      .constructor<&make_call>()
      .build();
}
ClassSpec build_method_response() {
  return ClassBuilder<MethodResponse>("ZORVMethodResponse", "ZORVMethodResponse()\n--\n\n")
      .constructor<&make_response>()
      .build();
}
ClassSpec build_endpoint() {
  return ClassBuilder<ModuleEndpoint>("ZORVModuleEndpoint", "ZORVModuleEndpoint(module_name)\n--\n\n")
      .constructor<&make_endpoint>()
      .method<&get_module_name>("get_module_name($self)\n--\n\n")
      .method<&list_methods>("list_methods($self)\n--\n\n")
      .build();
}
// Registers no constructor and no methods, unlike the three builders above.
ClassSpec build_module_rpc() { return ClassBuilder<ModuleRPC>("ZORVModuleRPC", "").build(); }
ClassSpec build_module_client() { return ClassBuilder<ModuleClient>("ZORVModuleClient", "").build(); }

}  // namespace
}  // namespace zorv::py

// Each name here repeats the one its build function passes to ClassBuilder, so a rename must
// change both.
ZORV_PY_CLASS(zorv::module_rpc::ModuleRPC, "ZORVModuleRPC", zorv::py::build_module_rpc)
ZORV_PY_CLASS(zorv::module_rpc::ModuleClient, "ZORVModuleClient", zorv::py::build_module_client)
ZORV_PY_CLASS(zorv::module_rpc::ModuleEndpoint, "ZORVModuleEndpoint", zorv::py::build_endpoint)
ZORV_PY_CLASS(zorv::module_rpc::MethodCall, "ZORVMethodCall", zorv::py::build_method_call)
ZORV_PY_CLASS(zorv::module_rpc::MethodResponse, "ZORVMethodResponse", zorv::py::build_method_response)

// Python class ZORVGateway: a gateway built from the defaults, with nothing
// for Python to read.
#include <memory>

#include "zorv/gateway/gateway.h"
#include "zorv/python/binding.h"

namespace zorv::py {

struct PyGateway {
  std::shared_ptr<gateway::Gateway> gateway;
};

namespace {

PyGateway make_gateway() { return {gateway::Gateway::create()}; }

ClassSpec build_gateway() {
  return ClassBuilder<PyGateway>(
             "ZORVGateway",
             "ZORVGateway()\n--\n\n"
             "Main gateway struct implementing the ZORVModule trait.\n\n"
             "This struct provides the core gateway functionality, including request handling,\n"
             "routing, middleware execution, rate limiting, and circuit breaking.")
      .constructor<&make_gateway>()
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::py::PyGateway, "ZORVGateway", zorv::py::build_gateway)

// ZORVDiscoveryResult: what a controller discovery run found, read through methods.
#include <string>
#include <vector>

#include "zorv/device/discovery/discovery.h"
#include "zorv/device/py_device_records.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using device::Device;
using device::DiscoveryResult;

// Serves both the constructor and default_result, so the two give the same thing: empty lists and
// a total of 0.
DiscoveryResult make() { return {}; }
// The list accessors return copies, so changing a returned list leaves the result as it was.
std::vector<Device> discovered(const DiscoveryResult& r) { return r.discovered_devices; }
std::vector<Device> updated(const DiscoveryResult& r) { return r.updated_devices; }
std::vector<std::string> removed(const DiscoveryResult& r) { return r.removed_devices; }
std::uint64_t total(const DiscoveryResult& r) { return r.total_devices; }
std::string text(const DiscoveryResult& r) { return r.text(); }

// Each text opens with a signature closed by "--" and a blank line, the form from which CPython
// takes a text signature; the class description follows after it.
ClassSpec build_result() {
  return ClassBuilder<DiscoveryResult>(
             "ZORVDiscoveryResult",
             "ZORVDiscoveryResult()\n--\n\nResult structure for device discovery operations.\n\n"
             "This struct contains information about the results of a device discovery scan, including\n"
             "discovered, updated, and removed devices.")
      .constructor<&make>()
      .static_method<&make>("default_result()\n--\n\n")
      .method<&discovered>("discovered_devices_impl($self)\n--\n\n")
      .method<&updated>("updated_devices_impl($self)\n--\n\n")
      .method<&removed>("removed_devices_impl($self)\n--\n\n")
      .method<&total>("total_devices_impl($self)\n--\n\n")
      .str<&text>()
      .build();
}

}  // namespace
}  // namespace zorv::py

// Stands outside the namespaces, hence the full names. It has to stay in this file because
// build_result has internal linkage.
ZORV_PY_CLASS(zorv::device::DiscoveryResult, "ZORVDiscoveryResult", zorv::py::build_result)

// ZORVDeviceCapabilities: properties per field, a fluent with_ builder that
// never changes its receiver, and meets_requirements.
#include <map>
#include <optional>
#include <string>

#include "zorv/device/py_device_records.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using device::DeviceCapabilities;

// Serves as both constructor and default_capabilities; the measures start absent, which is not the
// same as 0.
DeviceCapabilities make() { return {}; }
DeviceCapabilities with_compute_units(const DeviceCapabilities& c, std::uint64_t units) {
  DeviceCapabilities out = c;
  out.compute_units = units;
  return out;
}
// The member pointer selects the field at compile time, so one body serves memory, storage and
// bandwidth. No range is checked: a negative number or NaN is stored as given.
template <std::optional<double> DeviceCapabilities::*Field>
DeviceCapabilities with_float(const DeviceCapabilities& c, double value) {
  DeviceCapabilities out = c;
  out.*Field = value;
  return out;
}
DeviceCapabilities with_custom(const DeviceCapabilities& c, std::string key, std::string value) {
  DeviceCapabilities out = c;
  // An existing key is overwritten: setting "a" to "1" and then to "2" leaves one entry, "2".
  out.custom_capabilities[std::move(key)] = std::move(value);
  return out;
}
// The plain auto return type makes a copy, so changing the returned map leaves the record as it
// was.
template <auto Field>
auto get(const DeviceCapabilities& c) {
  return c.*Field;
}
// Not symmetric: the receiver is what a device offers, the argument what is asked of it.
bool meets(const DeviceCapabilities& c, const DeviceCapabilities& requirements) {
  return c.meets_requirements(requirements);
}

// The method texts hold a signature, then a "--" line and a blank line, the form from which
// CPython takes the signature that help() shows. Renaming a parameter in C++ does not change it;
// the text must be edited too.
ClassSpec build_capabilities() {
  using C = DeviceCapabilities;
  return ClassBuilder<C>("ZORVDeviceCapabilities", "ZORVDeviceCapabilities()\n--\n\nDevice capabilities structure")
      .constructor<&make>()
      .static_method<&make>("default_capabilities()\n--\n\n")
      .method<&with_compute_units>("with_compute_units($self, units)\n--\n\n")
      .method<&with_float<&C::memory_gb>>("with_memory_gb($self, memory)\n--\n\n")
      .method<&with_float<&C::storage_gb>>("with_storage_gb($self, storage)\n--\n\n")
      .method<&with_float<&C::bandwidth_gbps>>("with_bandwidth_gbps($self, bandwidth)\n--\n\n")
      .method<&with_custom>("with_custom_capability($self, key, value)\n--\n\n")
      .method<&get<&C::compute_units>>("get_compute_units($self)\n--\n\n")
      .method<&get<&C::memory_gb>>("get_memory_gb($self)\n--\n\n")
      .method<&get<&C::storage_gb>>("get_storage_gb($self)\n--\n\n")
      .method<&get<&C::bandwidth_gbps>>("get_bandwidth_gbps($self)\n--\n\n")
      .method<&get<&C::custom_capabilities>>("get_custom_capabilities($self)\n--\n\n")
      .method<&meets>("meets_requirements($self, requirements)\n--\n\n")
      .field_rw<&C::compute_units>("compute_units", "Number of compute units (e.g., CPU cores, GPU CUDA cores)")
      .field_rw<&C::memory_gb>("memory_gb", "Memory capacity in gigabytes")
      .field_rw<&C::storage_gb>("storage_gb", "Storage capacity in gigabytes")
      .field_rw<&C::bandwidth_gbps>("bandwidth_gbps", "Bandwidth in gigabits per second")
      .field_rw<&C::custom_capabilities>("custom_capabilities", "Custom capabilities as key-value pairs")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::device::DeviceCapabilities, "ZORVDeviceCapabilities", zorv::py::build_capabilities)

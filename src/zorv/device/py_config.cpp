// Settings records of device control and the device control module class.
#include <string>

#include "zorv/device/config.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using device::DeviceConfig;
using device::DeviceControlConfig;
using device::DeviceControlModule;
using device::DeviceSchedulingConfig;

// One template makes the three settings records; T{} applies the defaults declared in the record,
// so Python and C++ start from the same values.
template <class T>
T make() {
  return T{};
}

// Registers ways to make the record but no fields or getters, so Python can create it and pass it
// on, for instance to the controller's discover_system_devices, but not adjust it.
ClassSpec build_control_config() {
  return ClassBuilder<DeviceControlConfig>("ZORVDeviceControlConfig",
                                           "ZORVDeviceControlConfig()\n--\n\nConfiguration for device control module")
      .constructor<&make<DeviceControlConfig>>()
      .static_method<&make<DeviceControlConfig>>("default_config()\n--\n\n")
      .build();
}

// The constructor and default_config share one factory, so the two cannot drift apart.
ClassSpec build_device_config() {
  return ClassBuilder<DeviceConfig>("ZORVDeviceConfig", "ZORVDeviceConfig()\n--\n\nConfiguration for device module")
      .constructor<&make<DeviceConfig>>()
      .static_method<&make<DeviceConfig>>("default_config()\n--\n\n")
      .build();
}

ClassSpec build_scheduling_config() {
  return ClassBuilder<DeviceSchedulingConfig>(
             "ZORVDeviceSchedulingConfig",
             "ZORVDeviceSchedulingConfig()\n--\n\nScheduling configuration for device control module\n\n"
             "Holds the scheduling and resource-management settings of device control.")
      .constructor<&make<DeviceSchedulingConfig>>()
      .static_method<&make<DeviceSchedulingConfig>>("default_config()\n--\n\n")
      .build();
}

// Hands out the settings as text from debug_text, not as a config object, so Python can read them
// but cannot change the module through the result.
std::string module_config(const DeviceControlModule& m) { return m.config.debug_text(); }

// Registers no constructor or factory, unlike the three records above: an instance has to come
// from C++.
ClassSpec build_module() {
  return ClassBuilder<DeviceControlModule>(
             "ZORVDeviceControlModule",
             "Main device control module for ZORV.\n\nProvides device discovery, control and resource scheduling, "
             "and manages devices and their resources across distributed environments.")
      .method<&module_config>("get_config($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The Python name stands both here and in the builder, so a rename has to touch both.
ZORV_PY_CLASS(zorv::device::DeviceControlModule, "ZORVDeviceControlModule", zorv::py::build_module)
ZORV_PY_CLASS(zorv::device::DeviceConfig, "ZORVDeviceConfig", zorv::py::build_device_config)
ZORV_PY_CLASS(zorv::device::DeviceControlConfig, "ZORVDeviceControlConfig", zorv::py::build_control_config)
ZORV_PY_CLASS(zorv::device::DeviceSchedulingConfig, "ZORVDeviceSchedulingConfig", zorv::py::build_scheduling_config)

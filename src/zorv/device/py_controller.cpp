// ZORVDeviceController: the device registry from Python. Waiting operations
// run inside a CallScope; devices come back as copies.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zorv/device/controller.h"
#include "zorv/device/host_probe.h"
#include "zorv/device/py_device_records.h"
#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"

namespace zorv::py {
namespace {

using device::Device;
using device::DeviceCapabilities;
using device::DeviceController;
using device::DeviceHealthMetrics;
using device::DeviceType;

// Returned as a temporary, which C++17 builds directly in the caller's storage, so this return
// does not need the controller to be movable.
DeviceController make() { return DeviceController(); }

Result<device::DiscoveryResult> discover_devices(DeviceController& c) {
  // Declared first so that the scope is open for the whole call and closes only after the return
  // value has been built.
  rt::CallScope scope;
  return c.discover_devices();
}
Status discover_system_devices(DeviceController& c, device::DeviceControlConfig config) {
  rt::CallScope scope;
  // The device:: prefix is needed: this wrapper and the function it calls have the same name and
  // both match, so a plain call would be ambiguous.
  return device::discover_system_devices(c, config);
}
// An empty result means that nothing suited and is not an error. The search returns a copy and
// reserves nothing, so the device can be taken before the caller gets to allocate_device, whose
// own result still has to be checked.
std::optional<Device> find_suitable_device(const DeviceController& c, DeviceType type, DeviceCapabilities req) {
  rt::CallScope scope;
  return c.find_suitable_device(type, req);
}
// The allocation id is the caller's own and has to be kept: release_device_by_allocation takes it,
// not the device id.
Status allocate_device(DeviceController& c, std::string device_id, std::string allocation_id) {
  rt::CallScope scope;
  return c.allocate_device(device_id, allocation_id);
}
Status release_device_by_allocation(DeviceController& c, std::string allocation_id) {
  rt::CallScope scope;
  return c.release_device_by_allocation(allocation_id);
}
// Runs without a CallScope, as do release_all_devices, device_count, get_devices_by_type and
// start_health_checks.
std::vector<Device> get_all_devices(const DeviceController& c) { return c.collect_devices(); }
void release_all_devices(DeviceController& c) { c.release_all_devices(); }
std::vector<std::tuple<std::string, std::uint8_t>> perform_health_checks(DeviceController& c) {
  rt::CallScope scope;
  std::vector<std::tuple<std::string, std::uint8_t>> out;
  // Pairs become tuples in the order the controller gave them; the score is a whole number that
  // fits in 0..255.
  for (auto& [id, score] : c.perform_health_checks()) out.emplace_back(std::move(id), score);
  return out;
}
Result<DeviceHealthMetrics> get_device_health(const DeviceController& c, std::string device_id) {
  rt::CallScope scope;
  return c.get_device_health(device_id);
}
std::map<std::string, DeviceHealthMetrics> get_all_device_health(const DeviceController& c) {
  rt::CallScope scope;
  auto all = c.get_all_device_health();
  // The entries go into an ordered map, so they come out sorted by device id.
  return {std::make_move_iterator(all.begin()), std::make_move_iterator(all.end())};
}
std::uint64_t device_count(const DeviceController& c) { return c.device_count(); }
std::vector<Device> get_devices_by_type(const DeviceController& c, DeviceType type) {
  return c.get_devices_by_type(type);
}
// Calls a static function, so the instance only makes this callable as a method and none of its
// state is touched.
std::string start_health_checks(const DeviceController&, std::uint64_t interval_secs) {
  return DeviceController::start_health_checks(interval_secs);
}

// Methods that return Result or Status are given a failure text, such as "Device release failed:
// "; the others have none. A new method that can fail should follow the same pattern.
ClassSpec build_controller() {
  return ClassBuilder<DeviceController>(
             "ZORVDeviceController",
             "ZORVDeviceController()\n--\n\nDevice controller - manages device lifecycle and state")
      .constructor<&make>()
      .static_method<&make>("default_controller()\n--\n\n")
      .method<&discover_devices>("discover_devices($self)\n--\n\n", "Device discovery failed: ")
      .method<&discover_system_devices>("discover_system_devices($self, config)\n--\n\n",
                                        "System device discovery failed: ")
      .method<&find_suitable_device>("find_suitable_device($self, device_type, requirements)\n--\n\n")
      .method<&allocate_device>("allocate_device($self, device_id, allocation_id)\n--\n\n",
                                "Device allocation failed: ")
      .method<&release_device_by_allocation>("release_device_by_allocation($self, allocation_id)\n--\n\n",
                                             "Device release failed: ")
      .method<&get_all_devices>("get_all_devices($self)\n--\n\n")
      .method<&release_all_devices>("release_all_devices($self)\n--\n\n")
      .method<&perform_health_checks>("perform_health_checks($self)\n--\n\n")
      .method<&get_device_health>("get_device_health($self, device_id)\n--\n\n", "Failed to get device health: ")
      .method<&get_all_device_health>("get_all_device_health($self)\n--\n\n")
      .method<&device_count>("device_count($self)\n--\n\n")
      .method<&get_devices_by_type>("get_devices_by_type($self, device_type)\n--\n\n")
      .method<&start_health_checks>("start_health_checks($self, interval_secs)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::device::DeviceController, "ZORVDeviceController", zorv::py::build_controller)

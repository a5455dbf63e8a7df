// Python classes of the device model: ZORVDevice, ZORVDeviceType,
// ZORVDeviceStatus, ZORVDeviceHealthMetrics and ZORVNetworkDeviceInfo.
// Every reading method hands out copies.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorv/device/py_device_records.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using device::Device;
using device::DeviceCapabilities;
using device::DeviceHealthMetrics;
using device::DeviceStatus;
using device::DeviceType;
using device::NetworkDeviceInfo;

// ---- ZORVDeviceType / ZORVDeviceStatus ---------------------------------------------

std::string type_str(const DeviceType& t) { return std::string(device::device_type_name(t)); }
// Puts the Python class name in front of what device_status_name returns, whereas type_str hands
// back the bare type name. The two enums therefore print in different styles, and scripts that
// compare or log str() output depend on which one they hold.
std::string status_str(const DeviceStatus& s) { return "ZORVDeviceStatus." + std::string(device::device_status_name(s)); }

// The enumerator is a template argument, so each instantiation is a separate function without
// parameters. static_method takes a function address as its template argument, which leaves no
// place to hand over a run-time value. make_type<DeviceType::GPU>, for instance, is the whole body
// of new_gpu().
template <DeviceType T>
DeviceType make_type() {
  return T;
}

// Python reaches each value by two routes: as a member from the enumeration table, or through the
// matching new_ function, so new_gpu() gives the same DeviceType::GPU as the "GPU" row. A type
// added later needs both a row and a static_method line, or one of the routes will lack it.
ClassSpec build_device_type() {
  return ClassBuilder<DeviceType>("ZORVDeviceType", "Device type enumeration")
      .enumeration({{"CPU", DeviceType::CPU},
                    {"GPU", DeviceType::GPU},
                    {"Memory", DeviceType::Memory},
                    {"Storage", DeviceType::Storage},
                    {"Network", DeviceType::Network},
                    {"Sensor", DeviceType::Sensor},
                    {"Actuator", DeviceType::Actuator},
                    {"Custom", DeviceType::Custom}})
      .static_method<&make_type<DeviceType::CPU>>("new_cpu()\n--\n\n")
      .static_method<&make_type<DeviceType::GPU>>("new_gpu()\n--\n\n")
      .static_method<&make_type<DeviceType::Memory>>("new_memory()\n--\n\n")
      .static_method<&make_type<DeviceType::Storage>>("new_storage()\n--\n\n")
      .static_method<&make_type<DeviceType::Network>>("new_network()\n--\n\n")
      .static_method<&make_type<DeviceType::Sensor>>("new_sensor()\n--\n\n")
      .static_method<&make_type<DeviceType::Actuator>>("new_actuator()\n--\n\n")
      .static_method<&make_type<DeviceType::Custom>>("new_custom()\n--\n\n")
      .str<&type_str>()
      .build();
}

// The strings in the table are the names that Python code uses, so renaming one breaks scripts
// even when the C++ enumerator stays the same. Unlike the device type there are no factory
// functions here, and str() goes through status_str, which adds the class name.
ClassSpec build_device_status() {
  return ClassBuilder<DeviceStatus>("ZORVDeviceStatus", "Device status enumeration")
      .enumeration({{"Unknown", DeviceStatus::Unknown},
                    {"Available", DeviceStatus::Available},
                    {"Busy", DeviceStatus::Busy},
                    {"Error", DeviceStatus::Error},
                    {"Offline", DeviceStatus::Offline},
                    {"Maintenance", DeviceStatus::Maintenance},
                    {"Degraded", DeviceStatus::Degraded},
                    {"Allocated", DeviceStatus::Allocated}})
      .str<&status_str>()
      .build();
}

// ---- ZORVDeviceHealthMetrics --------------------------------------------------------

DeviceHealthMetrics make_metrics() { return {}; }

// The constructor and default_metrics() share make_metrics, so both give a value-initialised
// record. The properties belong to the record a script holds, not to a device: the values take
// effect on a device only when the record is passed to its update_health_metrics.
ClassSpec build_health_metrics() {
  using M = DeviceHealthMetrics;
  // The text before the "--" line follows CPython's text signature convention, which
  // inspect.signature reads; what comes after it is the docstring proper. Keep the "\n--\n\n"
  // separator exact, otherwise the signature line turns into ordinary documentation.
  return ClassBuilder<M>("ZORVDeviceHealthMetrics", "ZORVDeviceHealthMetrics()\n--\n\nDevice health metrics structure")
      .constructor<&make_metrics>()
      .static_method<&make_metrics>("default_metrics()\n--\n\n")
      .field_rw<&M::cpu_usage_percent>("cpu_usage_percent", "CPU usage percentage (0-100)")
      .field_rw<&M::memory_usage_percent>("memory_usage_percent", "Memory usage percentage (0-100)")
      .field_rw<&M::temperature_celsius>("temperature_celsius", "Device temperature in Celsius")
      .field_rw<&M::error_count>("error_count", "Number of errors encountered")
      .field_rw<&M::throughput>("throughput", "Throughput in operations per second")
      .field_rw<&M::network_latency_ms>("network_latency_ms", "Network latency in milliseconds (for network devices)")
      .field_rw<&M::disk_iops>("disk_iops", "Disk I/O operations per second (for storage devices)")
      .field_rw<&M::battery_level_percent>("battery_level_percent",
                                           "Battery level percentage (for battery-powered devices, 0-100)")
      .field_rw<&M::response_time_ms>("response_time_ms", "Response time in milliseconds")
      .field_rw<&M::uptime_seconds>("uptime_seconds", "Uptime in seconds")
      .build();
}

// ---- ZORVNetworkDeviceInfo ----------------------------------------------------------

NetworkDeviceInfo make_info(std::string id, std::string device_type, std::string source) {
  // The braces fill the record by position. All three values are strings, so a changed field order
  // in the struct would still compile and put the values in the wrong places. device_type is free
  // text here, not a DeviceType.
  return {std::move(id), std::move(device_type), std::move(source)};
}

// No property or reader is registered, so a script can build this record and pass it on but does
// not read its parts back through this class. default_info takes the same three arguments as the
// constructor because both are bound to make_info.
ClassSpec build_network_info() {
  return ClassBuilder<NetworkDeviceInfo>("ZORVNetworkDeviceInfo",
                                         "ZORVNetworkDeviceInfo(id, device_type, source)\n--\n\n"
                                         "Network device information for remote device discovery")
      .constructor<&make_info>()
      .static_method<&make_info>("default_info(id, device_type, source)\n--\n\n")
      .build();
}

// ---- ZORVDevice ---------------------------------------------------------------------

Device make_device(std::string name, DeviceType type) { return Device(std::move(name), type); }
// The free functions from here down to metadata are the bodies of the ZORVDevice methods. They
// take the device as their first parameter, const where the call only reads, and return by value,
// so Python never holds a reference into a device.
std::string id(const Device& d) { return d.id(); }
std::string name(const Device& d) { return d.name(); }
DeviceType device_type(const Device& d) { return d.device_type(); }
DeviceStatus status(const Device& d) { return d.status(); }
// The result type is registered outside this group of classes; its cell is declared in
// py_device_records.h, which is why that header has to be included here.
DeviceCapabilities capabilities(const Device& d) { return d.capabilities(); }
// Gives a copy. After m = d.health_metrics(), setting m.error_count = 3 alters m alone, and the
// device keeps its old count until d.update_health_metrics(m) is called.
DeviceHealthMetrics health_metrics(const Device& d) { return d.health_metrics(); }
void set_status(Device& d, DeviceStatus s) { d.set_status(s); }
void update_health_metrics(Device& d, DeviceHealthMetrics m) { d.update_health_metrics(m); }
void increment_error_count(Device& d) { d.increment_error_count(); }
void update_throughput(Device& d, std::uint64_t t) { d.update_throughput(t); }
// Takes the device as const and returns another Device, unlike the setters around it. A caller who
// drops the result loses the new capabilities, because the device it was called on stays as it
// was.
Device with_capabilities(const Device& d, DeviceCapabilities c) { return d.with_capabilities(std::move(c)); }
void set_location(Device& d, std::string location) { d.set_location(std::move(location)); }
void add_metadata(Device& d, std::string key, std::string value) { d.add_metadata(std::move(key), std::move(value)); }
void update_last_seen(Device& d) { d.update_last_seen(); }
bool is_available(const Device& d) { return d.is_available(); }
bool is_allocated(const Device& d) { return d.is_allocated(); }
// The bool from Device::allocate goes back to Python unchanged and the wrapper raises nothing of
// its own, so callers have to look at the result before they treat the device as theirs.
bool allocate(Device& d, std::string allocation_id) { return d.allocate(std::move(allocation_id)); }
void release(Device& d) { d.release(); }
// An empty optional stands for a device without a group. set_group takes the same type, so a value
// read here can be handed back as it is.
std::optional<std::string> group(const Device& d) { return d.group(); }
void set_group(Device& d, std::optional<std::string> g) { d.set_group(std::move(g)); }
// Appending to the returned list does not tag the device, since the list is built from a copy.
// Changes have to go through add_tag and remove_tag.
std::vector<std::string> tags(const Device& d) { return d.tags(); }
void add_tag(Device& d, std::string tag) { d.add_tag(std::move(tag)); }
bool remove_tag(Device& d, std::string tag) { return d.remove_tag(tag); }
bool has_tag(const Device& d, std::string tag) { return d.has_tag(tag); }
// Python sees this one as get_allocation_id, not allocation_id. The binding text in build_device
// decides the public name, not the C++ function.
std::optional<std::string> allocation_id(const Device& d) { return d.allocation_id(); }
std::uint8_t health_score(const Device& d) { return d.health_score(); }
bool is_responsive(const Device& d, std::int64_t timeout_secs) { return d.is_responsive(timeout_secs); }
// The metrics come from the caller, and the wrapper does not fetch the ones stored in the device.
// To score the stored values, pass in the result of health_metrics().
std::uint8_t dynamic_health_score(const Device& d, DeviceHealthMetrics m) { return d.dynamic_health_score(m); }
// Needs both the metrics that dynamic_health_score takes and the timeout that is_responsive takes.
// The verdict is formed in Device::is_healthy; no threshold is applied at this level.
bool is_healthy(const Device& d, DeviceHealthMetrics m, std::int64_t timeout_secs) {
  return d.is_healthy(m, timeout_secs);
}
// A std::map iterates in key order, so the entries come out sorted by key and not in the order of
// the add_metadata calls. Edits to the copy do not reach the device.
std::map<std::string, std::string> metadata(const Device& d) { return d.metadata(); }

// Each entry pairs a wrapper, given as a template argument, with a text that carries the Python
// name and parameter names. The compiler does not compare the two, so a wrapper whose parameters
// change needs its text changed by hand. $self marks the receiver and corresponds to the Device
// parameter; set_group($self, group), for example, stands for set_group(Device&,
// std::optional<std::string>).
ClassSpec build_device() {
  return ClassBuilder<Device>("ZORVDevice", "ZORVDevice(name, device_type)\n--\n\nSmart device representation")
      .constructor<&make_device>()
      .static_method<&make_device>("default_device(name, device_type)\n--\n\n")
      .method<&id>("id($self)\n--\n\n")
      .method<&name>("name($self)\n--\n\n")
      .method<&device_type>("device_type($self)\n--\n\n")
      .method<&status>("status($self)\n--\n\n")
      .method<&capabilities>("capabilities($self)\n--\n\n")
      .method<&health_metrics>("health_metrics($self)\n--\n\n")
      .method<&set_status>("set_status($self, status)\n--\n\n")
      .method<&update_health_metrics>("update_health_metrics($self, metrics)\n--\n\n")
      .method<&increment_error_count>("increment_error_count($self)\n--\n\n")
      .method<&update_throughput>("update_throughput($self, throughput)\n--\n\n")
      .method<&with_capabilities>("with_capabilities($self, capabilities)\n--\n\n")
      .method<&set_location>("set_location($self, location)\n--\n\n")
      .method<&add_metadata>("add_metadata($self, key, value)\n--\n\n")
      .method<&update_last_seen>("update_last_seen($self)\n--\n\n")
      .method<&is_available>("is_available($self)\n--\n\n")
      .method<&is_allocated>("is_allocated($self)\n--\n\n")
      .method<&allocate>("allocate($self, allocation_id)\n--\n\n")
      .method<&release>("release($self)\n--\n\n")
      .method<&group>("group($self)\n--\n\n")
      .method<&set_group>("set_group($self, group)\n--\n\n")
      .method<&tags>("tags($self)\n--\n\n")
      .method<&add_tag>("add_tag($self, tag)\n--\n\n")
      .method<&remove_tag>("remove_tag($self, tag)\n--\n\n")
      .method<&has_tag>("has_tag($self, tag)\n--\n\n")
      .method<&allocation_id>("get_allocation_id($self)\n--\n\n")
      .method<&health_score>("health_score($self)\n--\n\n")
      .method<&is_responsive>("is_responsive($self, timeout_secs)\n--\n\n")
      .method<&dynamic_health_score>("dynamic_health_score($self, health_metrics)\n--\n\n")
      .method<&is_healthy>("is_healthy($self, health_metrics, timeout_secs)\n--\n\n")
      .method<&metadata>("metadata($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The build functions live in an unnamed namespace and cannot be named from another source file,
// so these registrations must stay in this one. They stand outside the namespaces and therefore
// spell out full names. The class name is written both here and in the builder, and the two have
// to agree.
ZORV_PY_CLASS(zorv::device::Device, "ZORVDevice", zorv::py::build_device)
ZORV_PY_CLASS(zorv::device::DeviceType, "ZORVDeviceType", zorv::py::build_device_type)
ZORV_PY_CLASS(zorv::device::DeviceStatus, "ZORVDeviceStatus", zorv::py::build_device_status)
ZORV_PY_CLASS(zorv::device::DeviceHealthMetrics, "ZORVDeviceHealthMetrics", zorv::py::build_health_metrics)
ZORV_PY_CLASS(zorv::device::NetworkDeviceInfo, "ZORVNetworkDeviceInfo", zorv::py::build_network_info)

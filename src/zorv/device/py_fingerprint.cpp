// ZORVDeviceDiscoveryEngine, and the two classes it hands over that no module
// lists (DeviceScanResult, DiscoveryStats).
#include <vector>

#include "zorv/device/fingerprint.h"
#include "zorv/device/py_device_records.h"
#include "zorv/python/binding.h"

namespace zorv::py {
// discover takes a vector of these, so the cell is needed for argument conversion. C++ requires an
// explicit specialization to be declared before the first use that would instantiate the primary
// template, hence its place above the bindings.
template <> ClassCell& class_cell<device::DeviceScanResult>();
// Needed for the return value of get_discovery_stats. The shared header does not declare this cell
// or the one above.
template <> ClassCell& class_cell<device::DiscoveryStats>();

namespace {

using device::DeviceDiscoveryEngine;

// Returning {} constructs the engine directly in the result, so no copy or move of it takes place.
DeviceDiscoveryEngine make() { return {}; }
// The vector belongs to this call and is moved into the engine, so the scan results are not copied
// a second time. The engine is non-const here, while the readers below take it const.
std::vector<device::Device> discover(DeviceDiscoveryEngine& e, std::vector<device::DeviceScanResult> scan_results) {
  return e.discover_devices(std::move(scan_results));
}
// A snapshot by value: statistics taken before a discover_devices call do not follow it, so fetch
// them again afterwards.
device::DiscoveryStats stats(const DeviceDiscoveryEngine& e) { return e.get_discovery_stats(); }
double threshold(const DeviceDiscoveryEngine& e) { return e.get_confidence_threshold(); }
void set_threshold(DeviceDiscoveryEngine& e, double threshold) { e.set_confidence_threshold(threshold); }

// One engine object carries the threshold between calls, so set_confidence_threshold has to come
// before the discover_devices call it is meant for, as in the usage lines of the class text.
ClassSpec build_engine() {
  return ClassBuilder<DeviceDiscoveryEngine>(
             "ZORVDeviceDiscoveryEngine",
             "ZORVDeviceDiscoveryEngine()\n--\n\n"
             "Device discovery and resource scheduling: scan results are matched against device fingerprints, "
             "and the matches become devices that a controller can schedule.\n\n"
             "    engine = ZORVDeviceDiscoveryEngine()\n"
             "    engine.set_confidence_threshold(0.8)\n"
             "    devices = engine.discover_devices(scan_results)\n\n"
             "Advanced device discovery algorithm using machine learning and heuristics\n\n"
             "This engine uses pattern recognition, confidence scoring, and historical data to identify\n"
             "devices with high accuracy. It maintains a database of device fingerprints and uses\n"
             "them to match discovered devices based on identification patterns.")
      .constructor<&make>()
      .method<&discover>("discover_devices($self, scan_results)\n--\n\n")
      .method<&threshold>("get_confidence_threshold($self)\n--\n\n")
      .method<&set_threshold>("set_confidence_threshold($self, threshold)\n--\n\n")
      .method<&stats>("get_discovery_stats($self)\n--\n\n")
      .build();
}

// Has no constructor, method or property. The class gives scan results a Python type, so that
// discover_devices can accept them as opaque values.
ClassSpec build_scan_result() {
  return ClassBuilder<device::DeviceScanResult>(
             "DeviceScanResult",
             "Device scan result from hardware discovery\n\nThis struct represents the result of a device scan, "
             "containing basic device information\nthat is used for identification and fingerprint matching.")
      .build();
}

ClassSpec build_stats() {
  return ClassBuilder<device::DiscoveryStats>(
             "DiscoveryStats",
             "Discovery statistics and performance metrics\n\nThis struct contains statistics about the device "
             "discovery process, including\nsuccess rates, confidence scores, and total attempts.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The engine uses the listed macro, the two below the unlisted one. Those still need registering,
// because the engine's methods convert values of both types.
ZORV_PY_CLASS(zorv::device::DeviceDiscoveryEngine, "ZORVDeviceDiscoveryEngine", zorv::py::build_engine)
ZORV_PY_CLASS_UNLISTED(zorv::device::DeviceScanResult, "DeviceScanResult", zorv::py::build_scan_result)
ZORV_PY_CLASS_UNLISTED(zorv::device::DiscoveryStats, "DiscoveryStats", zorv::py::build_stats)

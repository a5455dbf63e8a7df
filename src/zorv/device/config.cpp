/*
 * Renders the device control settings as one line of text, switches as true or false and limits in
 * decimal.
 */
#include "zorv/device/config.h"

namespace zorv::device {

std::string DeviceControlConfig::debug_text() const {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  // The first literal is wrapped in std::string because two plain character pointers cannot be
  // joined with +.
  return std::string("ZORVDeviceControlConfig { enable_cpu_discovery: ") + flag(enable_cpu_discovery) +
         ", enable_gpu_discovery: " + flag(enable_gpu_discovery) +
         ", enable_memory_discovery: " + flag(enable_memory_discovery) +
         ", enable_storage_discovery: " + flag(enable_storage_discovery) +
         ", enable_network_discovery: " + flag(enable_network_discovery) +
         ", discovery_timeout_secs: " + std::to_string(discovery_timeout_secs) +
         ", max_devices_per_type: " + std::to_string(max_devices_per_type) + " }";
}

}  // namespace zorv::device

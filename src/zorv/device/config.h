// Settings records of device control and the device control module.
// Plain values with fixed defaults; nothing reads ZORVDeviceConfig or
// ZORVDeviceSchedulingConfig, and the host probe reads none of the
// DeviceControlConfig switches (any configuration probes the same).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zorv::device {

class DeviceController;

struct DeviceControlConfig {
  bool enable_cpu_discovery = true;
  bool enable_gpu_discovery = true;
  bool enable_memory_discovery = true;
  bool enable_storage_discovery = true;
  bool enable_network_discovery = true;
  std::uint64_t discovery_timeout_secs = 30;
  std::uint64_t max_devices_per_type = 100;

  // "ZORVDeviceControlConfig { enable_cpu_discovery: true, … max_devices_per_type: 100 }"
  std::string debug_text() const;
};

struct DeviceConfig {
  std::uint64_t discovery_timeout_secs = 30;
  std::uint64_t max_devices = 100;
  bool flags[5] = {true, true, true, true, true};
};

struct DeviceSchedulingConfig {
  std::uint64_t values[3] = {30, 100, 60};
  bool flags[2] = {true, true};
};

// Groups discovery, control and scheduling. Nothing in the library builds
// one; hosts can only read its configuration.
struct DeviceControlModule {
  std::map<std::string, std::shared_ptr<void>> entries;
  std::shared_ptr<DeviceController> controller;
  std::shared_ptr<void> discovery;
  std::shared_ptr<void> scheduler;
  DeviceControlConfig config;
};

}  // namespace zorv::device

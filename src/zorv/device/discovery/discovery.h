// device/discovery/ — device discovery: providers, plugins and the host probe.
// Start reading at discovery.h.
//
// DeviceDiscovery: finds devices through pluggable providers and plugins.
//
// A controller may hold one (shared); its discovery run then scans through it
// instead of probing the host. One scan asks the providers for six kinds in a
// fixed order (CPU, Memory, Storage, Network, GPU, Sensor), runs the enabled
// plugins, falls back to three mock devices when configured and nothing was
// found, updates the metrics and records every found device in the map of
// known devices. Provider and plugin failures are dropped. Several scans may
// run at once; every map and registry sits behind a fair read-write lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/device/device.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv::device {

// The result of a controller discovery run.
struct DiscoveryResult {
  std::vector<Device> discovered_devices;
  std::vector<Device> updated_devices;
  std::vector<std::string> removed_devices;
  std::size_t total_devices = 0;
  // "ZORVDiscoveryResult(discovered: 0, updated: 0, removed: 0, total: 0)"
  std::string text() const;
};

struct DiscoveryConfig {
  bool scan_cpu = true;
  bool scan_memory = true;
  bool scan_storage = true;
  bool scan_network = true;
  bool scan_gpu = true;
  bool scan_sensors = true;
  bool scan_plugins = true;
  bool mock_fallback = true;
};

struct HostInfo {
  std::uint64_t cpu_count = 0;
  std::uint64_t total_memory_bytes = 0;
};

class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  virtual std::string name() const = 0;
  virtual std::vector<DeviceType> supported_device_types() const = 0;
  // The devices found, or a failure message.
  virtual std::expected<std::vector<Device>, std::string> discover(const HostInfo& host) = 0;
  virtual bool is_available(const HostInfo& host) const = 0;
};

class DiscoveryPlugin {
 public:
  virtual ~DiscoveryPlugin() = default;
  virtual std::expected<std::vector<Device>, std::string> discover(const HostInfo& host) = 0;
};

enum class PluginStatus : std::uint8_t { Idle, Scanning };

struct DiscoveryMetrics {
  std::uint64_t last_scan_duration_ms = 0;
  std::uint64_t total_scans = 0;
  std::uint64_t successful_scans = 0;
  std::uint64_t total_devices_discovered = 0;
  double average_scan_duration_ms = 0;
  std::uint64_t last_provider_scans = 0;
  std::uint64_t last_plugin_scans = 0;
};

class DeviceDiscovery {
 public:
  DeviceDiscovery(DiscoveryConfig config, HostInfo host);

  // Providers are asked in the order added.
  void add_provider(std::shared_ptr<DeviceProvider> provider);
  void add_plugin(std::string name, std::unique_ptr<DiscoveryPlugin> plugin, bool enabled);

  // A full scan; never fails (the Result leaves room for components that do).
  Result<std::vector<Device>> discover_devices();
  // The providers' devices of one kind.
  std::vector<Device> discover_devices_by_type(DeviceType type);

  DiscoveryMetrics metrics() const { return *metrics_.read(); }
  std::map<std::string, Device> known_devices() const { return *known_.read(); }
  PluginStatus plugin_status(const std::string& name) const;

 private:
  struct PluginEntry {
    std::shared_ptr<rt::FairRwLock<std::unique_ptr<DiscoveryPlugin>>> instance;
    std::shared_ptr<rt::FairRwLock<PluginStatus>> status;
  };
  struct PluginRegistry {
    rt::FairRwLock<std::map<std::string, PluginEntry>> plugins;
    rt::FairRwLock<std::set<std::string>> enabled;
  };

  std::vector<Device> discover_from_plugins();
  std::vector<Device> mock_devices() const;
  void update_metrics(std::size_t found, std::uint64_t provider_scans, std::uint64_t plugin_scans,
                      std::uint64_t elapsed_ms);

  std::shared_ptr<const DiscoveryConfig> config_;
  std::shared_ptr<const HostInfo> host_;
  std::shared_ptr<rt::FairRwLock<std::vector<std::shared_ptr<DeviceProvider>>>> providers_;
  std::shared_ptr<rt::FairRwLock<PluginRegistry>> plugin_registry_;
  rt::FairRwLock<DiscoveryMetrics> metrics_;
  rt::FairRwLock<std::map<std::string, Device>> known_;
};

}  // namespace zorv::device

/*
 * Runs device scans and keeps their metrics and results. A full scan walks the enabled kinds
 * through the providers, then the plugins, and turns to mock devices only if both gave nothing;
 * after that it writes the metrics and the known devices. Configuration and host data are fixed at
 * construction and read without a lock, while providers, plugins, metrics and known devices each
 * have their own. Provider and plugin code runs with read locks held, so it must not add providers
 * or plugins to the same object.
 */
#include "zorv/device/discovery/discovery.h"
#include "zorv/util/saturating.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace zorv::device {
namespace {

// The steady clock keeps durations right when the system time is changed during a scan.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::string DiscoveryResult::text() const {
  return "ZORVDiscoveryResult(discovered: " + std::to_string(discovered_devices.size()) +
         ", updated: " + std::to_string(updated_devices.size()) + ", removed: " +
         std::to_string(removed_devices.size()) + ", total: " + std::to_string(total_devices) + ")";
}

// Configuration and host data are copied into shared constants, so later changes to the caller's
// objects do not reach this scanner.
DeviceDiscovery::DeviceDiscovery(DiscoveryConfig config, HostInfo host)
    : config_(std::make_shared<const DiscoveryConfig>(config)),
      host_(std::make_shared<const HostInfo>(host)),
      providers_(std::make_shared<rt::FairRwLock<std::vector<std::shared_ptr<DeviceProvider>>>>()),
      plugin_registry_(std::make_shared<rt::FairRwLock<PluginRegistry>>()) {}

void DeviceDiscovery::add_provider(std::shared_ptr<DeviceProvider> provider) {
  providers_->write()->push_back(std::move(provider));
}

void DeviceDiscovery::add_plugin(std::string name, std::unique_ptr<DiscoveryPlugin> plugin, bool enabled) {
  // The write lock on the whole registry waits for running plugin scans, which hold it for reading
  // until their last plugin is done. A new entry therefore cannot replace a plugin in mid-scan.
  auto registry = plugin_registry_->write();
  PluginEntry entry{std::make_shared<rt::FairRwLock<std::unique_ptr<DiscoveryPlugin>>>(std::move(plugin)),
                    std::make_shared<rt::FairRwLock<PluginStatus>>(PluginStatus::Idle)};
  // The name is copied here and moved only in the next statement; swapping the two would store the
  // plugin under a moved-from name.
  registry->plugins.write()->insert_or_assign(name, std::move(entry));
  if (enabled) registry->enabled.write()->insert(std::move(name));
}

PluginStatus DeviceDiscovery::plugin_status(const std::string& name) const {
  auto registry = plugin_registry_->read();
  auto plugins = registry->plugins.read();
  auto it = plugins->find(name);
  // An unknown name reports Idle, so the answer does not tell whether the plugin exists.
  return it == plugins->end() ? PluginStatus::Idle : *it->second.status->read();
}

std::vector<Device> DeviceDiscovery::discover_devices_by_type(DeviceType type) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Device> found;
  {
    // The lock lasts for the whole provider loop and ends with this block, before the metrics lock
    // is taken.
    auto providers = providers_->read();
    for (const auto& provider : *providers) {
      const auto types = provider->supported_device_types();
      if (std::find(types.begin(), types.end(), type) == types.end()) continue;
      if (!provider->is_available(*host_)) continue;
      auto devices = provider->discover(*host_);
      if (!devices) continue;  // a provider's failure is dropped
      for (auto& d : *devices) found.push_back(std::move(d));
    }
  }
  const std::uint64_t ms = elapsed_ms(start);
  metrics_.write()->last_scan_duration_ms = ms;
  metrics_.write()->total_devices_discovered += found.size();
  return found;
}

std::vector<Device> DeviceDiscovery::discover_from_plugins() {
  std::vector<Device> found;
  auto registry = plugin_registry_->read();
  auto enabled = registry->enabled.read();
  auto plugins = registry->plugins.read();
  // The set yields names in sorted order, which fixes the order of the devices found. An enabled
  // name without a plugin is skipped.
  for (const auto& name : *enabled) {
    auto it = plugins->find(name);
    if (it == plugins->end()) continue;
    *it->second.status->write() = PluginStatus::Scanning;
    std::expected<std::vector<Device>, std::string> devices;
    {
      // This is only a read lock, so overlapping scans can be inside the same plugin at once, and
      // its discover must cope with that.
      auto instance = it->second.instance->read();
      devices = (*instance)->discover(*host_);
    }
    *it->second.status->write() = PluginStatus::Idle;
    // The status was set back to Idle before this test, so a plugin that returns a failure does
    // not stay marked as Scanning.
    if (!devices) continue;
    for (auto& d : *devices) found.push_back(std::move(d));
  }
  return found;
}

std::vector<Device> DeviceDiscovery::mock_devices() const {
  std::vector<Device> out;
  // Bytes times 2^-30: 17179869184 bytes become 16.0, shown as "16.00" in the memory device's
  // name.
  const double gb = static_cast<double>(host_->total_memory_bytes) * 0x1.0p-30;
  if (config_->scan_cpu) {
    Device d("Mock CPU (" + std::to_string(host_->cpu_count) + " cores)", DeviceType::CPU);
    DeviceCapabilities c;
    c.compute_units = host_->cpu_count;
    c.memory_gb = gb;
    d.set_capabilities(std::move(c));
    out.push_back(std::move(d));
  }
  if (config_->scan_memory) {
    // Even the largest 64-bit byte count comes to 11 digits before the point, so 64 characters are
    // ample.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", gb);
    Device d("Mock Memory (" + std::string(text) + " GB)", DeviceType::Memory);
    DeviceCapabilities c;
    c.compute_units = 0;
    c.memory_gb = gb;
    d.set_capabilities(std::move(c));
    out.push_back(std::move(d));
  }
  if (config_->scan_network) {
    Device d("Mock Loopback Interface", DeviceType::Network);
    DeviceCapabilities c;
    c.bandwidth_gbps = 1.0;
    d.set_capabilities(std::move(c));
    out.push_back(std::move(d));
  }
  return out;
}

void DeviceDiscovery::update_metrics(std::size_t found, std::uint64_t provider_scans, std::uint64_t plugin_scans,
                                     std::uint64_t elapsed) {
  auto m = metrics_.write();
  util::saturating_increment(m->total_scans);
  util::saturating_increment(m->successful_scans);
  m->total_devices_discovered = util::saturating_add(m->total_devices_discovered, static_cast<std::uint64_t>(found));
  m->last_scan_duration_ms = elapsed;
  // The counter must be raised before this line. With n = 3, an old average of 40 and a new scan
  // of 100 ms, the result is (2 * 40 + 100) / 3 = 60; on the first scan n = 1 cancels the old
  // value and avoids a division by zero.
  const double n = static_cast<double>(m->successful_scans);
  m->average_scan_duration_ms = ((n - 1) * m->average_scan_duration_ms + static_cast<double>(elapsed)) / n;
  m->last_provider_scans = provider_scans;
  m->last_plugin_scans = plugin_scans;
}

Result<std::vector<Device>> DeviceDiscovery::discover_devices() {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Device> result;
  std::uint64_t provider_scans = 0, plugin_scans = 0;
  const std::pair<bool, DeviceType> kinds[] = {
      {config_->scan_cpu, DeviceType::CPU},         {config_->scan_memory, DeviceType::Memory},
      {config_->scan_storage, DeviceType::Storage}, {config_->scan_network, DeviceType::Network},
      {config_->scan_gpu, DeviceType::GPU},         {config_->scan_sensors, DeviceType::Sensor},
  };
  for (const auto& [on, type] : kinds) {
    if (!on) continue;
    for (auto& d : discover_devices_by_type(type)) result.push_back(std::move(d));
    // Counts the enabled kinds asked, at most six, whether or not a device turned up.
    ++provider_scans;
  }
  if (config_->scan_plugins) {
    auto found = discover_from_plugins();
    if (!found.empty()) {
      for (auto& d : found) result.push_back(std::move(d));
      // A flag rather than a count: 1 when the plugins together found something, however many ran.
      plugin_scans = 1;
    }
  }
  // Placed after the plugins so that one real device is enough to suppress the mocks, and before
  // the metrics so that mocks are counted as found.
  if (config_->mock_fallback && result.empty()) result = mock_devices();
  update_metrics(result.size(), provider_scans, plugin_scans, elapsed_ms(start));
  {
    auto known = known_.write();
    // Stores copies, as the result itself goes to the caller; a device whose id is already known
    // replaces the older record.
    for (const auto& d : result) known->insert_or_assign(d.id(), d);
  }
  return result;
}

}  // namespace zorv::device

// The controller's discovery run.
#include <algorithm>
#include <thread>

#include "zorv/device/controller.h"
#include "zorv/device/host_probe.h"

namespace zorv::device {
namespace {

// Counts runs, not retries: three failing runs are parted by two pauses of 500 ms, about one
// second of waiting in all.
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryPause{500};
constexpr auto kStaleAfter = std::chrono::seconds(300);

// The status a device's own metrics call for; Allocated keeps Allocated
// where the metrics would make it Available.
DeviceStatus refreshed_status(const Device& d) {
  const auto& m = d.health_metrics();
  DeviceStatus s = DeviceStatus::Available;
  // The limits are strict, and Degraded is tested first because a value above its limit would also
  // pass the Busy test. For a CPU at 80 degrees or less, 96 % load gives Degraded, 95 % gives Busy
  // and 80 % gives Available.
  switch (d.device_type()) {
    case DeviceType::CPU:
      if (m.cpu_usage_percent > 95 || m.temperature_celsius > 90) s = DeviceStatus::Degraded;
      else if (m.cpu_usage_percent > 80 || m.temperature_celsius > 80) s = DeviceStatus::Busy;
      break;
    case DeviceType::GPU:
      if (m.cpu_usage_percent > 95 || m.temperature_celsius > 95) s = DeviceStatus::Degraded;
      else if (m.cpu_usage_percent > 85 || m.temperature_celsius > 85) s = DeviceStatus::Busy;
      break;
    case DeviceType::Storage:
      if (m.response_time_ms > 100) s = DeviceStatus::Degraded;
      else if (m.response_time_ms > 50) s = DeviceStatus::Busy;
      break;
    case DeviceType::Network:
      if (m.network_latency_ms > 200) s = DeviceStatus::Degraded;
      else if (m.network_latency_ms > 100) s = DeviceStatus::Busy;
      break;
    // Memory, Sensor, Actuator and Custom devices are judged by errors alone: five leave the
    // device Available, the sixth makes it Degraded.
    default:
      if (m.error_count > 5) s = DeviceStatus::Degraded;
  }
  if (s == DeviceStatus::Available && d.status() == DeviceStatus::Allocated) return DeviceStatus::Allocated;
  return s;
}

}  // namespace

Result<DiscoveryResult> DeviceController::discover_devices() {
  for (int attempt = 1;; ++attempt) {
    // Each attempt fills a fresh result, so refreshes listed by a failed attempt are not listed
    // twice. The refreshed state of the registered devices stays, though, because a fetch fails
    // only after step 1 has run.
    auto result = discovery_attempt();
    if (result || attempt == kAttempts) return result;
    if (env_.sleep)
      env_.sleep(kRetryPause);
    else
      std::this_thread::sleep_for(kRetryPause);
  }
}

// Adds a fetched device to devices_, types_ and type_index_, which must stay in step because
// remove_device clears all three. An id already registered is ignored, without updating the stored
// record.
void DeviceController::register_fetched(Device device, bool probed, DiscoveryResult& result) {
  if (devices_.contains(device.id())) return;
  if (probed) {
    // The probe makes new ids every run: the same hardware is refreshed in place.
    for (const auto& listed : type_index_[device.device_type()]) {
      auto known = listed.device->try_write();
      if (!known || (*known)->name() != device.name()) continue;
      (*known)->set_capabilities(device.capabilities());
      if (device.location()) (*known)->set_location(*device.location());
      (*known)->update_last_seen(device.last_seen());
      return;
    }
  }
  // The result gets its own copy, and id and type are read here too, because the move into the
  // lock below empties the device. After that, devices_ and type_index_ share one handle, so a
  // change made through either is seen through both.
  result.discovered_devices.push_back(device);
  const std::string id = device.id();
  const DeviceType type = device.device_type();
  auto handle = std::make_shared<DeviceLock>(std::move(device));
  devices_.emplace(id, handle);
  types_.emplace(id, type);
  type_index_[type].push_back({id, std::move(handle)});
}

// Does nothing for an unknown id. The id must not be a reference to the key inside devices_, since
// it is still used after that entry is erased.
void DeviceController::remove_device(const std::string& device_id) {
  auto it = devices_.find(device_id);
  if (it == devices_.end()) return;
  // Holding the handle here keeps the device alive after its map entry is gone, so its type and
  // allocation id can still be read.
  auto handle = std::move(it->second);
  devices_.erase(it);
  types_.erase(device_id);
  auto dev = handle->read();
  std::erase_if(type_index_[dev->device_type()], [&](const Listed& l) { return l.id == device_id; });
  if (dev->allocation_id()) allocations_.erase(*dev->allocation_id());
}

Result<DiscoveryResult> DeviceController::discovery_attempt() {
  DiscoveryResult result;
  // 1. Refresh what can be reached without waiting.
  for (auto& [id, handle] : devices_) {
    // A device held elsewhere is passed over: it keeps its old last-seen time and is not listed as
    // updated.
    auto dev = handle->try_write();
    if (!dev) continue;
    (*dev)->update_last_seen(env_.now());
    const DeviceStatus s = refreshed_status(**dev);
    if (s != (*dev)->status()) (*dev)->set_status(s, env_.now());
    result.updated_devices.push_back(**dev);
  }
  // 2. Fetch.
  std::vector<Device> fetched;
  const bool probed = !discovery_;
  if (discovery_) {
    auto found = discovery_->discover_devices();
    if (!found) return fail(std::move(found.error()));
    fetched = std::move(*found);
  } else {
    // The probe fills a throwaway controller on the same environment, so a probe that fails
    // halfway leaves nothing in this registry.
    DeviceController scratch(env_);
    if (auto probe = discover_system_devices(scratch, DeviceControlConfig{}); !probe)
      return fail(std::move(probe.error()));
    fetched = scratch.collect_devices();
  }
  // 3. Register.
  for (auto& d : fetched) register_fetched(std::move(d), probed, result);
  // 4. Now and then a simulated device.
  if (env_.next_unit() < 0.05) {
    static constexpr std::pair<DeviceType, std::pair<const char*, std::uint64_t>> kinds[] = {
        {DeviceType::CPU, {"CPU-{}-cores", 32}},      {DeviceType::GPU, {"GPU-{}-GB", 24}},
        {DeviceType::Memory, {"Memory-{}-GB", 64}},   {DeviceType::Storage, {"Storage-{}-TB", 10}},
        {DeviceType::Network, {"Network-{}-Gbps", 100}},
    };
    // Draws 7 and 130 give 7 % 5 = 2, the Memory entry, and 130 % 64 + 1 = 3, hence "Memory-3-GB".
    // The order of the draws decides the device, so reordering them changes what a fixed sequence
    // produces.
    const auto& [type, form] = kinds[env_.next_u64() % 5];
    const std::uint64_t number = env_.next_u64() % form.second + 1;
    std::string name = form.first;
    name.replace(name.find("{}"), 2, std::to_string(number));
    DeviceCapabilities caps;
    caps.compute_units = env_.next_u64() % 1000 + 100;
    caps.memory_gb = 64 * env_.next_unit() + 1;
    Device sim(std::move(name), type, env_.now());
    sim.set_capabilities(std::move(caps));
    register_fetched(std::move(sim), false, result);
  }
  // 5. Drop devices not seen for more than 300 s.
  const TimePoint now = env_.now();
  // Ids are gathered first because remove_device erases from devices_, which would invalidate the
  // iterator of this loop.
  std::vector<std::string> stale;
  for (const auto& [id, handle] : devices_) {
    // A device being written right now is kept. Those stamped in step 1 are fresh, so age mostly
    // shows on devices that were locked then or were fetched with an old time.
    auto dev = handle->try_read();
    if (dev && now - (*dev)->last_seen() > kStaleAfter) stale.push_back(id);
  }
  for (const auto& id : stale) {
    remove_device(id);
    result.removed_devices.push_back(id);
  }
  result.total_devices = devices_.size();
  return result;
}

}  // namespace zorv::device

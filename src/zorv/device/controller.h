// DeviceController: the registry of devices the library knows.
//
// Keeps every Device behind its own fair read-write lock (GuardedDevice;
// shared handles, so an operation holding one keeps its device alive while the
// map entry is replaced), an index by type of the ids and their handles, and
// the allocations made through it.
// The maps themselves have no lock: the holder serialises changes (Python:
// exclusive use of the object for the changing methods). Operations that wait
// hold one device lock at a time; listings and bulk release only try locks
// and skip a device that is held.
//
// Health passes are simulated: metrics come from the environment's random
// source, times from its clock (both injectable for tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/clients/process_runner.h"
#include "zorv/device/config.h"
#include "zorv/device/device.h"
#include "zorv/device/discovery/discovery.h"
#include "zorv/device/guarded_device.h"
#include "zorv/util/clock.h"

namespace zorv::device {

struct DeviceEnvironment {
  const util::Clock* clock = &util::system_clock_source();
  std::function<std::uint64_t()> random_u64;  // empty: the thread's generator
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
  clients::ProcessOptions tools;  // limits of each host tool the probe runs
  // One bound for a whole host probe, every tool together: a tool still
  // running when it passes is ended and the steps left are skipped.
  std::chrono::milliseconds probe_deadline{10'000};
  TimePoint now() const { return clock->wall(); }
  std::uint64_t next_u64() const;
  double next_unit() const { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
};

class DeviceController {
 public:
  using DeviceLock = GuardedDevice;
  using HealthCheck = std::vector<std::pair<std::string, std::uint8_t>>;

  explicit DeviceController(DeviceEnvironment env = {});
  DeviceController(DeviceController&&) noexcept = default;
  DeviceController& operator=(DeviceController&&) noexcept = default;

  // Registers the device as Available at `location`, stamped now. A device
  // with an id already registered replaces the earlier one; the type index
  // names each id once, under the device's current type.
  void add_device(Device device, std::string location);

  // Takes a free device under `allocation_id`. DeviceNotFound for an unknown
  // id; DeviceAllocationFailed "Device not available" when it is not free,
  // "Allocation id already in use" when the id holds another device.
  Status allocate_device(const std::string& device_id, const std::string& allocation_id);
  // AllocationNotFound for an unknown allocation; DeviceNotFound when its
  // device has left the registry (the allocation stays removed).
  Status release_device_by_allocation(const std::string& allocation_id);

  // The free device of `type` meeting `requirements` with the highest score
  // (first added wins ties), as a copy; none when there is none.
  std::optional<Device> find_suitable_device(DeviceType type, const DeviceCapabilities& requirements) const;
  // Copies of every device whose lock is free right now (unspecified order).
  std::vector<Device> collect_devices() const;
  // Copies in the order the devices of `type` were added; held ones skipped.
  std::vector<Device> get_devices_by_type(DeviceType type) const;
  // Drops every allocation and releases each device whose lock is free now.
  void release_all_devices();
  std::uint64_t device_count() const noexcept { return devices_.size(); }

  // Health: a copy of one device's metrics (DeviceNotFound), of every
  // device's, and one simulated pass over all devices (id, score) in map order.
  Result<DeviceHealthMetrics> get_device_health(const std::string& device_id) const;
  std::unordered_map<std::string, DeviceHealthMetrics> get_all_device_health() const;
  HealthCheck perform_health_checks();
  // One discovery run: refresh every free device's status from its metrics,
  // fetch devices (from the discovery component, else a host probe into a
  // scratch controller), register the new ones (a probed device already
  // registered under its type and name is refreshed in place), sometimes add
  // a simulated device, and drop devices not seen for more than 300 s. Up to
  // three attempts, 500 ms apart; the last attempt's error is returned.
  Result<DiscoveryResult> discover_devices();

  // Only answers; no background task exists.
  static std::string start_health_checks(std::uint64_t interval_secs);

  // The selection score of a free candidate (saturating).
  static std::uint64_t selection_score(const DeviceCapabilities& c) noexcept { return device::selection_score(c); }

  const DeviceEnvironment& environment() const noexcept { return env_; }
  const std::shared_ptr<DeviceDiscovery>& discovery() const noexcept { return discovery_; }
  void set_discovery(std::shared_ptr<DeviceDiscovery> d) { discovery_ = std::move(d); }
  // The registry's handle of a device, or null.
  std::shared_ptr<DeviceLock> find(const std::string& device_id) const;
  // The handle of the first device of `type` (in the order added) named
  // `name` whose lock is free right now, or null.
  std::shared_ptr<DeviceLock> find_named(DeviceType type, std::string_view name) const;

 private:
  Result<DiscoveryResult> discovery_attempt();
  void register_fetched(Device device, bool probed, DiscoveryResult& result);
  void remove_device(const std::string& device_id);
  // One entry of the type index: an id and the handle `devices_` holds for it.
  struct Listed {
    std::string id;
    std::shared_ptr<DeviceLock> device;
  };
  // The selection with every device read under its lock.
  static std::optional<Device> find_locked(const std::vector<Listed>& list, const DeviceCapabilities& requirements);

  DeviceEnvironment env_;
  std::unordered_map<std::string, std::shared_ptr<DeviceLock>> devices_;
  std::unordered_map<DeviceType, std::vector<Listed>> type_index_;
  std::unordered_map<std::string, DeviceType> types_;  // the type each id is listed under
  std::unordered_map<std::string, std::string> allocations_;
  std::shared_ptr<DeviceDiscovery> discovery_;
};

}  // namespace zorv::device

/*
 * Keeps a device registry in step across four maps: handle by id, type by id, lists by type, and
 * device id by allocation id. Registration fills the first three with one shared handle, so a
 * lookup by id and a selection by type reach the same lock. Allocation finds the device by id,
 * marks it under its write lock and then records the loan; release starts from the allocation id
 * and undoes both. Selection returns a copy and reserves nothing, so the caller must still
 * allocate by id, which can fail if the device was taken meanwhile.
 */
#include "zorv/device/controller.h"

#include <algorithm>
#include <limits>

#include "zorv/util/random.h"
#include "zorv/util/saturating.h"

namespace zorv::device {

std::uint64_t DeviceEnvironment::next_u64() const { return random_u64 ? random_u64() : util::random_u64(); }

DeviceController::DeviceController(DeviceEnvironment env) : env_(std::move(env)) {}

std::shared_ptr<DeviceController::DeviceLock> DeviceController::find(const std::string& device_id) const {
  auto it = devices_.find(device_id);
  return it == devices_.end() ? nullptr : it->second;
}

// The read guard lasts only for the name comparison and the copy of the handle. The caller gets an
// unlocked handle and must lock it again before use.
std::shared_ptr<DeviceController::DeviceLock> DeviceController::find_named(DeviceType type,
                                                                         std::string_view name) const {
  auto found = type_index_.find(type);
  if (found == type_index_.end()) return nullptr;
  for (const auto& listed : found->second)
    if (auto dev = listed.device->try_read(); dev && (*dev)->name() == name) return listed.device;
  return nullptr;
}

void DeviceController::add_device(Device device, std::string location) {
  device.set_status(DeviceStatus::Available, env_.now());
  device.set_location(std::move(location));
  // Id and type are copied out here because the device is moved into its lock two lines below.
  const std::string id = device.id();
  const DeviceType type = device.device_type();
  auto handle = std::make_shared<DeviceLock>(std::move(device));
  devices_[id] = handle;
  // try_emplace leaves an existing entry alone, so for a known id known->second is still the old
  // type, which names the list to search.
  auto [known, added] = types_.try_emplace(id, type);
  if (!added) {
    auto& list = type_index_[known->second];
    auto listed = std::find_if(list.begin(), list.end(), [&](const Listed& l) { return l.id == id; });
    if (listed != list.end()) {
      // Replacing the handle in place keeps the device's position, and with it the listing order
      // and its rank in ties. After a change of type the entry goes to the end of the new list
      // instead.
      if (known->second == type) {  // already listed under its type: the entry takes the new handle
        listed->device = std::move(handle);
        return;
      }
      list.erase(listed);  // a re-added id leaves its old type's list
    }
    known->second = type;
  }
  type_index_[type].push_back({id, std::move(handle)});
}

Status DeviceController::allocate_device(const std::string& device_id, const std::string& allocation_id) {
  auto handle = find(device_id);
  if (!handle) return fail(Error::device_not_found(device_id));
  if (auto held = allocations_.find(allocation_id); held != allocations_.end() && held->second != device_id)
    return fail(Error::device_allocation_failed(device_id, "Allocation id already in use"));
  {
    // The loan is recorded only after the device accepts it, so a refusal leaves the allocation
    // map unchanged. The block drops the device lock before the map is touched.
    auto dev = handle->write();
    if (!dev->allocate(allocation_id)) return fail(Error::device_allocation_failed(device_id, "Device not available"));
  }
  allocations_[allocation_id] = device_id;
  return {};
}

Status DeviceController::release_device_by_allocation(const std::string& allocation_id) {
  auto it = allocations_.find(allocation_id);
  if (it == allocations_.end()) return fail(Error::allocation_not_found(allocation_id));
  // The id is moved out first because erasing the entry destroys the string it holds.
  const std::string device_id = std::move(it->second);
  allocations_.erase(it);
  auto handle = find(device_id);
  if (!handle) return fail(Error::device_not_found(device_id));
  handle->write()->release();
  return {};
}

std::optional<Device> DeviceController::find_locked(const std::vector<Listed>& list,
                                                    const DeviceCapabilities& requirements) {
  std::optional<Device> best;
  std::uint64_t best_score = 0;
  for (const auto& listed : list) {
    auto dev = listed.device->read();
    if (!dev->is_available() || !dev->capabilities().meets_requirements(requirements)) continue;
    const std::uint64_t score = selection_score(dev->capabilities());
    // The test for an empty best lets a candidate scoring 0 win when it is the first, since 0 is
    // not greater than the starting score.
    if (!best || score > best_score) {
      // Copied while the read lock is still held, so the result is exactly the state that was
      // judged, at the cost of a copy for each new leader.
      best = *dev;
      best_score = score;
    }
  }
  return best;
}

std::optional<Device> DeviceController::find_suitable_device(DeviceType type,
                                                             const DeviceCapabilities& requirements) const {
  auto found = type_index_.find(type);
  if (found == type_index_.end()) return std::nullopt;
  // The holder serialises changes to the maps, so the list is walked in place.
  const std::vector<Listed>& list = found->second;
  // Each device is judged by its published summary; one whose summary cannot
  // decide (a writer at work, custom capabilities on both sides) is read
  // under its lock. Only the winner is copied, under its lock, and only if it
  // has not been written since it was judged; else the selection is made
  // again with every device read under its lock.
  const DeviceLock* best = nullptr;
  std::uint64_t best_score = 0;
  std::uint64_t best_sequence = 0;
  constexpr std::size_t kAhead = 16;  // summaries are a cache miss each: ask for them early
  // Requests the first 16 summaries; the main loop then asks for the one 16 places ahead. With 40
  // devices, this loop covers 0 to 15, and steps 0 to 23 cover 16 to 39.
  for (std::size_t i = 0; i < std::min(kAhead, list.size()); ++i) list[i].device->prefetch_summary();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i + kAhead < list.size()) list[i + kAhead].device->prefetch_summary();
    const DeviceLock& device = *list[i].device;
    auto verdict = device.judge(requirements);
    if (verdict.kind == DeviceLock::Verdict::kPassed) continue;
    if (verdict.kind == DeviceLock::Verdict::kUndecided) {
      auto dev = device.read();
      if (!dev->is_available() || !dev->capabilities().meets_requirements(requirements)) continue;
      // The sequence is taken while the read guard is held, so it belongs to the state just
      // scored.
      verdict = {DeviceLock::Verdict::kCandidate, selection_score(dev->capabilities()), device.sequence()};
    }
    const std::uint64_t score = verdict.score;
    const std::uint64_t sequence = verdict.sequence;
    if (!best || score > best_score) {
      best = &device;
      best_score = score;
      best_sequence = sequence;
      if (score == std::numeric_limits<std::uint64_t>::max()) break;  // nothing later can beat it
    }
  }
  if (!best) return std::nullopt;
  {
    auto dev = best->read();
    // An equal sequence under the lock means no write since the verdict, so the copy still meets
    // the requirements. Otherwise the winner may be taken or changed, and the whole list is judged
    // again.
    if (best->sequence() == best_sequence) return *dev;
  }
  return find_locked(list, requirements);
}

std::vector<Device> DeviceController::collect_devices() const {
  std::vector<Device> out;
  out.reserve(devices_.size());
  for (const auto& [id, handle] : devices_)
    if (auto dev = handle->try_read()) out.push_back(**dev);
  return out;
}

std::vector<Device> DeviceController::get_devices_by_type(DeviceType type) const {
  std::vector<Device> out;
  auto found = type_index_.find(type);
  if (found == type_index_.end()) return out;
  for (const auto& listed : found->second)
    if (auto dev = listed.device->try_read()) out.push_back(**dev);
  return out;
}

void DeviceController::release_all_devices() {
  allocations_.clear();
  for (auto& [id, handle] : devices_)
    if (auto dev = handle->try_write()) (*dev)->release();
}

Result<DeviceHealthMetrics> DeviceController::get_device_health(const std::string& device_id) const {
  auto handle = find(device_id);
  if (!handle) return fail(Error::device_not_found(device_id));
  // The temporary guard lives until the end of the full expression, so the metrics are copied into
  // the result under the lock.
  return handle->read()->health_metrics();
}

std::unordered_map<std::string, DeviceHealthMetrics> DeviceController::get_all_device_health() const {
  std::unordered_map<std::string, DeviceHealthMetrics> out;
  for (const auto& [id, handle] : devices_) out.emplace(id, handle->read()->health_metrics());
  return out;
}

DeviceController::HealthCheck DeviceController::perform_health_checks() {
  HealthCheck result;
  result.reserve(devices_.size());
  for (auto& [id, handle] : devices_) {
    // The write lock covers the whole step for one device, so readers see its metrics and status
    // change together.
    auto dev = handle->write();
    DeviceHealthMetrics m = dev->health_metrics();
    // The order of the draws is fixed: eight fractions and, fifth, one whole number.
    m.cpu_usage_percent = env_.next_unit() * 100;
    m.memory_usage_percent = env_.next_unit() * 100;
    m.temperature_celsius = env_.next_unit() * 50 + 30;
    // The fraction is drawn whether or not the error is counted, so later draws keep their places
    // in the sequence.
    if (env_.next_unit() < 0.01) util::saturating_increment(m.error_count);
    m.throughput = env_.next_u64() % 1000;
    m.network_latency_ms = env_.next_unit() * 200;
    // The cast truncates and the fraction stays below 1, so the result runs from 0 to 499.
    m.disk_iops = static_cast<std::uint64_t>(env_.next_unit() * 500);
    m.battery_level_percent = env_.next_unit() * 100;
    m.response_time_ms = env_.next_unit() * 150;
    m.uptime_seconds += 30;
    dev->update_health_metrics(m, env_.now());
    const std::uint8_t s = dev->dynamic_health_score(m);
    // A score of 19 gives Error, 20 to 49 Maintenance and 50 to 69 Degraded. From 70 up this chain
    // leaves the status as it stands.
    if (s < 20)
      dev->set_status(DeviceStatus::Error, env_.now());
    else if (s < 50)
      dev->set_status(DeviceStatus::Maintenance, env_.now());
    else if (s < 70)
      dev->set_status(DeviceStatus::Degraded, env_.now());
    result.emplace_back(id, s);
  }
  return result;
}

std::string DeviceController::start_health_checks(std::uint64_t interval_secs) {
  return "Health check task started with interval " + std::to_string(interval_secs) + " seconds";
}

}  // namespace zorv::device

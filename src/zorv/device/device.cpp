/*
 * Keeps one device's state and judges its health from it. Status is the base: allocation and
 * release move it between Available and Busy, and a fixed score per status is where the dynamic
 * score starts before metrics take points off. The health check then combines that score with the
 * age of the last-seen time. Overloads without a time argument read the system clock and hand over
 * to the ones that take it, so the logic exists once.
 */
#include "zorv/device/device.h"

#include <algorithm>

#include "zorv/util/uuid.h"
#include "zorv/util/saturating.h"

namespace zorv::device {
namespace {

TimePoint wall_now() { return std::chrono::system_clock::now(); }

}  // namespace

std::string_view device_type_name(DeviceType t) noexcept {
  // Indexed by the enumerator's numeric value, so the order must follow the enum, and a new
  // enumerator needs an entry here or the lookup runs past the end.
  static constexpr std::string_view names[] = {"CPU",     "GPU",    "Memory",   "Storage",
                                               "Network", "Sensor", "Actuator", "Custom"};
  return names[static_cast<std::size_t>(t)];
}

std::string_view device_status_name(DeviceStatus s) noexcept {
  static constexpr std::string_view names[] = {"Unknown",     "Available", "Busy",     "Error",
                                               "Offline",     "Maintenance", "Degraded", "Allocated"};
  return names[static_cast<std::size_t>(s)];
}

std::uint8_t status_score(DeviceStatus s) noexcept {
  // Same positional rule as the name tables: the entry at index 6 is Degraded, 40.
  static constexpr std::uint8_t scores[] = {0, 100, 80, 10, 20, 60, 40, 80};
  return scores[static_cast<std::size_t>(s)];
}

// The status starts as Unknown, so allocate refuses a new device until set_status makes it
// Available.
Device::Device(std::string name, DeviceType type, TimePoint now)
    : id_(util::uuid_v4()), name_(std::move(name)), type_(type), last_seen_(now) {}
Device::Device(std::string name, DeviceType type) : Device(std::move(name), type, wall_now()) {}

bool Device::allocate(std::string allocation_id) {
  if (!is_available()) return false;
  allocation_id_ = std::move(allocation_id);
  status_ = DeviceStatus::Busy;
  return true;
}

void Device::release() {
  allocation_id_.reset();
  // Only Busy is undone, so a device that went to Error or Maintenance while allocated does not
  // become free again by being released.
  if (status_ == DeviceStatus::Busy) status_ = DeviceStatus::Available;
}

void Device::set_status(DeviceStatus s, TimePoint now) {
  status_ = s;
  last_seen_ = now;
}
void Device::set_status(DeviceStatus s) { set_status(s, wall_now()); }

void Device::update_health_metrics(const DeviceHealthMetrics& m, TimePoint now) {
  metrics_ = m;
  last_seen_ = now;
}
void Device::update_health_metrics(const DeviceHealthMetrics& m) { update_health_metrics(m, wall_now()); }

void Device::increment_error_count() {
  util::saturating_increment(metrics_.error_count);
  last_seen_ = wall_now();
}

void Device::update_throughput(std::uint64_t throughput) {
  metrics_.throughput = throughput;
  last_seen_ = wall_now();
}

void Device::update_last_seen() { last_seen_ = wall_now(); }

void Device::add_tag(std::string tag) {
  if (!has_tag(tag)) tags_.push_back(std::move(tag));
}

bool Device::has_tag(std::string_view tag) const { return std::find(tags_.begin(), tags_.end(), tag) != tags_.end(); }

bool Device::remove_tag(std::string_view tag) {
  const auto before = tags_.size();
  std::erase(tags_, tag);
  return tags_.size() != before;
}

Device Device::with_capabilities(DeviceCapabilities c) const {
  Device copy = *this;
  copy.capabilities_ = std::move(c);
  return copy;
}

// Starts from the status score and subtracts penalties. An Available CPU at 50 % load, 40 %
// memory, 85 degrees, full battery, no errors and 60 ms response gets 100 - 10 - 6 - 10 - 10 = 64.
std::uint8_t Device::dynamic_health_score(const DeviceHealthMetrics& m) const noexcept {
  double s = status_score(status_) - m.cpu_usage_percent / 100 * 20 - m.memory_usage_percent / 100 * 15;
  if (m.temperature_celsius > 80) s -= (m.temperature_celsius - 80) * 2;
  s -= 5.0 * m.error_count;
  // The test for less than 100 also guards the unsigned subtraction, which would wrap for larger
  // values. 40 IOPS cost 60 * 0.3 = 18 points.
  if (type_ == DeviceType::Storage && m.disk_iops < 100) s -= static_cast<double>(100 - m.disk_iops) * 0.3;
  if (type_ == DeviceType::Network && m.network_latency_ms > 100) s -= (m.network_latency_ms - 100) * 0.5;
  if (m.battery_level_percent < 20) s -= (20 - m.battery_level_percent) * 2;
  if (m.response_time_ms > 50) s -= m.response_time_ms - 50;
  if (!(s > 0)) return 0;  // NaN counts as the floor
  if (s > 100) return 100;
  // The clamps above must come first, as converting an out-of-range double to an 8-bit integer is
  // undefined. The fraction is cut: 73.9 becomes 73.
  return static_cast<std::uint8_t>(s);
}

bool Device::is_responsive(std::int64_t timeout_secs, TimePoint now) const noexcept {
  // An age of 30.9 s counts as 30, which passes a timeout of 31 but not one of 30. A last-seen
  // time in the future passes any positive timeout.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - last_seen_).count();
  return elapsed < timeout_secs;
}
bool Device::is_responsive(std::int64_t timeout_secs) const noexcept { return is_responsive(timeout_secs, wall_now()); }

bool Device::is_healthy(const DeviceHealthMetrics& m, std::int64_t timeout_secs, TimePoint now) const noexcept {
  if (!is_responsive(timeout_secs, now)) return false;
  // Degraded starts at 40 and so fails unless negative readings add points, while Maintenance
  // starts at 60 and passes with up to 9 points of penalties.
  return dynamic_health_score(m) >= 51 && status_ != DeviceStatus::Error && status_ != DeviceStatus::Offline;
}
bool Device::is_healthy(const DeviceHealthMetrics& m, std::int64_t timeout_secs) const noexcept {
  return is_healthy(m, timeout_secs, wall_now());
}

}  // namespace zorv::device

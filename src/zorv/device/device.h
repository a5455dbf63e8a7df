// device/ — devices: the device record, capabilities, requests and pools, the
// controller that registers, schedules and allocates them, the host probe, and
// discovery in discovery/. Uses: base, util, rt, clients. Start reading at
// device.h, then controller.h.
//
// The device record and its value types: kind, status, health metrics.
//
// A Device is a plain value owned by its holder (a Python object, a slot of
// the controller's registry, a C handle); copies are independent. It has no
// lock of its own. Operations that "stamp" the last-seen time take the current
// time from the caller, so the controller can run on an injected clock; the
// overloads without it use the system clock. Nothing here fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/device/capabilities.h"

namespace zorv::device {

using TimePoint = std::chrono::system_clock::time_point;

enum class DeviceType : std::uint8_t { CPU, GPU, Memory, Storage, Network, Sensor, Actuator, Custom };
enum class DeviceStatus : std::uint8_t { Unknown, Available, Busy, Error, Offline, Maintenance, Degraded, Allocated };

// "CPU", "GPU", … (the member name).
std::string_view device_type_name(DeviceType t) noexcept;
std::string_view device_status_name(DeviceStatus s) noexcept;
// The fixed health score of a status: Unknown 0, Available 100, Busy 80,
// Error 10, Offline 20, Maintenance 60, Degraded 40, Allocated 80.
std::uint8_t status_score(DeviceStatus s) noexcept;

struct DeviceHealthMetrics {
  double cpu_usage_percent = 0;
  double memory_usage_percent = 0;
  double temperature_celsius = 0;
  std::uint32_t error_count = 0;
  std::uint64_t throughput = 0;
  double network_latency_ms = 0;
  std::uint64_t disk_iops = 0;
  double battery_level_percent = 0;
  double response_time_ms = 0;
  std::uint64_t uptime_seconds = 0;
};

// Free text about a remotely discovered device; only constructed.
struct NetworkDeviceInfo {
  std::string id;
  std::string device_type;
  std::string source;
};

class Device {
 public:
  // A new device: random UUID v4 id, status Unknown, empty capabilities,
  // zero metrics, last seen `now`.
  Device(std::string name, DeviceType type, TimePoint now);
  Device(std::string name, DeviceType type);

  const std::string& id() const noexcept { return id_; }
  const std::string& name() const noexcept { return name_; }
  DeviceType device_type() const noexcept { return type_; }
  DeviceStatus status() const noexcept { return status_; }
  const DeviceCapabilities& capabilities() const noexcept { return capabilities_; }
  const DeviceHealthMetrics& health_metrics() const noexcept { return metrics_; }
  TimePoint last_seen() const noexcept { return last_seen_; }
  const std::optional<std::string>& allocation_id() const noexcept { return allocation_id_; }
  const std::vector<std::string>& tags() const noexcept { return tags_; }
  const std::map<std::string, std::string>& metadata() const noexcept { return metadata_; }
  const std::optional<std::string>& group() const noexcept { return group_; }
  const std::optional<std::string>& location() const noexcept { return location_; }

  // Takes the device when it is free (Available, no allocation id): stores the
  // id and sets Busy. False, and nothing changes, otherwise.
  bool allocate(std::string allocation_id);
  // Drops the allocation id; Busy becomes Available, other statuses stay.
  void release();
  bool is_available() const noexcept { return status_ == DeviceStatus::Available && !allocation_id_; }
  bool is_allocated() const noexcept { return allocation_id_.has_value(); }

  void set_status(DeviceStatus s, TimePoint now);
  void set_status(DeviceStatus s);
  void update_health_metrics(const DeviceHealthMetrics& m, TimePoint now);
  void update_health_metrics(const DeviceHealthMetrics& m);
  // error_count + 1, staying at 2^32 - 1.
  void increment_error_count();
  void update_throughput(std::uint64_t throughput);
  void update_last_seen(TimePoint now) noexcept { last_seen_ = now; }
  void update_last_seen();

  // A tag already in the list is not added again.
  void add_tag(std::string tag);
  bool has_tag(std::string_view tag) const;
  // Removes every equal entry; true when one was removed.
  bool remove_tag(std::string_view tag);
  void add_metadata(std::string key, std::string value) { metadata_[std::move(key)] = std::move(value); }
  void set_group(std::optional<std::string> group) { group_ = std::move(group); }
  void set_location(std::string location) { location_ = std::move(location); }
  void set_capabilities(DeviceCapabilities c) { capabilities_ = std::move(c); }

  // A full copy (same id) with the given capabilities.
  Device with_capabilities(DeviceCapabilities c) const;

  std::uint8_t health_score() const noexcept { return status_score(status_); }
  // 0..100 from the given metrics, this device's kind and current status.
  std::uint8_t dynamic_health_score(const DeviceHealthMetrics& m) const noexcept;
  // Whole seconds since last seen (truncated) < timeout_secs.
  bool is_responsive(std::int64_t timeout_secs, TimePoint now) const noexcept;
  bool is_responsive(std::int64_t timeout_secs) const noexcept;
  // Responsive, score >= 51, and neither Error nor Offline.
  bool is_healthy(const DeviceHealthMetrics& m, std::int64_t timeout_secs, TimePoint now) const noexcept;
  bool is_healthy(const DeviceHealthMetrics& m, std::int64_t timeout_secs) const noexcept;

 private:
  std::string id_;
  std::string name_;
  DeviceType type_;
  DeviceStatus status_ = DeviceStatus::Unknown;
  DeviceCapabilities capabilities_;
  DeviceHealthMetrics metrics_;
  TimePoint last_seen_;
  std::optional<std::string> allocation_id_;
  std::vector<std::string> tags_;
  std::map<std::string, std::string> metadata_;
  std::optional<std::string> group_;
  std::optional<std::string> location_;
};

}  // namespace zorv::device

// Resource pool records: plain values for hosts to create, fill and read.
// No code creates pools, allocates from them or computes these figures.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "zorv/device/device.h"

namespace zorv::device {

struct ResourcePoolConfig {
  // A label of the pool itself; nothing here ties it to the key under which ResourcePoolManager
  // holds the pool.
  std::string name = "default_pool";
  DeviceType device_type = DeviceType::CPU;
  std::uint64_t max_concurrent_allocations = 10;
  std::uint64_t allocation_timeout_secs = 60;
  std::uint64_t health_check_interval_secs = 30;
};

// A pool of devices; declared only.
struct ResourcePool {
  ResourcePoolConfig config;
};

struct ResourcePoolManager {
  // Copying the manager copies the pointers, so both copies then share the same pools, and a pool
  // lives on after its entry is erased while another shared pointer to it remains.
  std::map<std::string, std::shared_ptr<ResourcePool>> pools;
};

// The counters are independent fields: whoever fills them must keep totals and parts, such as
// active and idle connections, in agreement.
struct ConnectionPoolStatistics {
  std::uint64_t total_connections = 0;
  std::uint64_t active_connections = 0;
  std::uint64_t idle_connections = 0;
  std::uint64_t unhealthy_connections = 0;
  std::uint64_t available_slots = 0;
  std::uint64_t total_successful_operations = 0;
  std::uint64_t total_failed_operations = 0;
  double average_response_time_ms = 0;
  std::uint64_t health_check_interval_secs = 0;
  std::uint64_t last_health_check_secs = 0;
};

struct ResourcePoolStatistics {
  DeviceType device_type = DeviceType::CPU;
  std::uint64_t total_devices = 0;
  std::uint64_t available_devices = 0;
  std::uint64_t allocated_devices = 0;
  // The type fixes no scale here, unlike the fields whose names end in percent, so writer and
  // reader must agree on one.
  double utilization_rate = 0;
  std::uint64_t total_compute_units = 0;
  double total_memory_gb = 0;
  double total_storage_gb = 0;
  double total_bandwidth_gbps = 0;
  double average_health_score = 0;
  std::map<DeviceStatus, std::uint64_t> status_distribution;
  // Empty means no connection figures were given, which differs from a record whose counters are
  // all 0.
  std::optional<ConnectionPoolStatistics> connection_pool_stats;
  double average_response_time_ms = 0;
  double average_network_latency_ms = 0;
  double average_disk_iops = 0;
  double average_battery_level_percent = 0;
  double average_cpu_usage_percent = 0;
  double average_memory_usage_percent = 0;
  double average_temperature_celsius = 0;
  std::uint32_t total_error_count = 0;
  double average_throughput = 0;
  double average_uptime_seconds = 0;
};

}  // namespace zorv::device

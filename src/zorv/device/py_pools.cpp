// Resource pool records: read-write properties over plain values.
#include <map>
#include <optional>

#include "zorv/device/pools.h"
#include "zorv/device/py_device_records.h"
#include "zorv/python/binding.h"

namespace zorv::py {
// ResourcePoolStatistics has a connection_pool_stats property, and its conversion looks up this
// cell. The explicit specialization must be declared before build_statistics uses it, since its
// registration comes only at the end. The DeviceType cell, needed by the device_type properties,
// comes from py_device_records.h instead.
template <> ClassCell& class_cell<device::ConnectionPoolStatistics>();

namespace {

using device::ConnectionPoolStatistics;
using device::DeviceType;
using device::ResourcePool;
using device::ResourcePoolConfig;
using device::ResourcePoolManager;
using device::ResourcePoolStatistics;

// Serves as the constructor without arguments for the configuration, the manager and the pool
// statistics. It is a template because the builder wants the address of a separate function for
// each class.
template <class T>
T make() {
  // The braces ask for value-initialisation, so for a plain record number members without an
  // initializer of their own start at zero. The object is built directly in the result, which
  // means that a type that can be neither copied nor moved, as managers often are, would also work
  // here.
  return T{};
}
// Begins with a default configuration and overwrites two fields. A call with "gpus" and
// DeviceType::GPU therefore differs from ZORVResourcePoolConfig() in name and device_type alone;
// the allocation limit, the timeout and the check interval keep their defaults and can be set
// afterwards through the properties.
ResourcePoolConfig with_name(std::string name, DeviceType device_type) {
  ResourcePoolConfig c;
  c.name = std::move(name);
  c.device_type = device_type;
  return c;
}

// The plain constructor takes no arguments, so a script either fills in name and device_type
// through the properties or uses the static method. That method's public name is py_new_with_name,
// prefix included, and existing scripts rely on that spelling.
ClassSpec build_config() {
  using C = ResourcePoolConfig;
  // Both time properties are whole spans in seconds, as their _secs suffix tells callers. The
  // texts next to the fields become the property documentation and should change together with a
  // field's meaning.
  return ClassBuilder<C>("ZORVResourcePoolConfig",
                         "ZORVResourcePoolConfig()\n--\n\nConfiguration for a resource pool\n\n"
                         "This struct defines the configuration options for creating a resource pool, including\n"
                         "name, device type, and various operational parameters.")
      .constructor<&make<C>>()
      .static_method<&with_name>("py_new_with_name(name, device_type)\n--\n\n")
      .field_rw<&C::name>("name", "Name of the resource pool")
      .field_rw<&C::device_type>("device_type", "Type of devices that will be in the pool")
      .field_rw<&C::max_concurrent_allocations>("max_concurrent_allocations",
                                                "Maximum number of concurrent allocations allowed")
      .field_rw<&C::allocation_timeout_secs>("allocation_timeout_secs", "Timeout for device allocation in seconds")
      .field_rw<&C::health_check_interval_secs>("health_check_interval_secs", "Interval for health checks in seconds")
      .build();
}

// Registers a constructor and nothing else, so on the Python side a manager is an object to create
// and pass along. Operations on pools would each need a wrapper and a method entry here.
ClassSpec build_manager() {
  return ClassBuilder<ResourcePoolManager>(
             "ZORVResourcePoolManager",
             "ZORVResourcePoolManager()\n--\n\nResource pool manager for managing multiple resource pools\n\n"
             "This struct manages multiple resource pools, providing methods for creating, retrieving,\n"
             "and removing pools, as well as getting overall statistics.")
      .constructor<&make<ResourcePoolManager>>()
      .build();
}

// Without a constructor entry the class text has no signature line either; the two go together
// throughout these tables. This entry gives Python a type for pools but no means of creating one.
ClassSpec build_pool() { return ClassBuilder<ResourcePool>("ZORVResourcePool", "Resource pool for managing multiple similar devices").build(); }

// No constructor is registered, so a script meets these values through the connection_pool_stats
// property of ZORVResourcePoolStatistics rather than by creating them.
ClassSpec build_connection_stats() {
  using S = ConnectionPoolStatistics;
  // Two of the properties share the _secs suffix but differ in kind: health_check_interval_secs is
  // a length of time, last_health_check_secs a point in time counted from the Unix epoch. Only the
  // second can be compared with a clock.
  return ClassBuilder<S>("ZORVConnectionPoolStatistics", "Connection pool statistics")
      .field_rw<&S::total_connections>("total_connections", "Total number of connections")
      .field_rw<&S::active_connections>("active_connections", "Number of active connections")
      .field_rw<&S::idle_connections>("idle_connections", "Number of idle connections")
      .field_rw<&S::unhealthy_connections>("unhealthy_connections", "Number of unhealthy connections")
      .field_rw<&S::available_slots>("available_slots", "Number of available connection slots")
      .field_rw<&S::total_successful_operations>("total_successful_operations",
                                                 "Total successful operations across all connections")
      .field_rw<&S::total_failed_operations>("total_failed_operations", "Total failed operations across all connections")
      .field_rw<&S::average_response_time_ms>("average_response_time_ms", "Average response time across all connections")
      .field_rw<&S::health_check_interval_secs>("health_check_interval_secs", "Health check interval in seconds")
      .field_rw<&S::last_health_check_secs>("last_health_check_secs",
                                            "Last health check timestamp (seconds since Unix epoch)")
      .build();
}

// The properties are bound straight to data members, and no entry derives one from another. A
// script that sets total_devices to 4 and allocated_devices to 1 still has to set utilization_rate
// to 0.25 itself, and available_devices to 3. The same goes for the averages and totals.
ClassSpec build_statistics() {
  using S = ResourcePoolStatistics;
  // Scales differ inside this record. utilization_rate is a fraction from 0.0 to 1.0, while the
  // _percent averages follow the 0-100 scale of the device health metrics, so one quarter is 0.25
  // in the first and 25 in the others.
  return ClassBuilder<S>("ZORVResourcePoolStatistics",
                         "ZORVResourcePoolStatistics()\n--\n\nResource pool statistics structure\n\n"
                         "This struct contains comprehensive statistics for a resource pool, including device counts,\n"
                         "utilization, total resources, and detailed health metrics.")
      .constructor<&make<S>>()
      .field_rw<&S::device_type>("device_type", "Type of devices in the pool")
      .field_rw<&S::total_devices>("total_devices", "Total number of devices in the pool")
      .field_rw<&S::available_devices>("available_devices", "Number of available devices in the pool")
      .field_rw<&S::allocated_devices>("allocated_devices", "Number of allocated devices in the pool")
      .field_rw<&S::utilization_rate>("utilization_rate", "Utilization rate of the pool (0.0 - 1.0)")
      .field_rw<&S::total_compute_units>("total_compute_units", "Total compute units across all devices")
      .field_rw<&S::total_memory_gb>("total_memory_gb", "Total memory in gigabytes across all devices")
      .field_rw<&S::total_storage_gb>("total_storage_gb", "Total storage in gigabytes across all devices")
      .field_rw<&S::total_bandwidth_gbps>("total_bandwidth_gbps",
                                          "Total bandwidth in gigabits per second across all devices")
      .field_rw<&S::average_health_score>("average_health_score", "Average health score across all devices")
      .field_rw<&S::status_distribution>("status_distribution", "Device status distribution")
      .field_rw<&S::connection_pool_stats>("connection_pool_stats", "Connection pool statistics")
      .field_rw<&S::average_response_time_ms>("average_response_time_ms", "Average response time in milliseconds")
      .field_rw<&S::average_network_latency_ms>("average_network_latency_ms",
                                                "Average network latency in milliseconds (for network devices)")
      .field_rw<&S::average_disk_iops>("average_disk_iops", "Average disk IOPS (for storage devices)")
      .field_rw<&S::average_battery_level_percent>("average_battery_level_percent",
                                                   "Average battery level percentage (for battery-powered devices)")
      .field_rw<&S::average_cpu_usage_percent>("average_cpu_usage_percent", "Average CPU usage percentage")
      .field_rw<&S::average_memory_usage_percent>("average_memory_usage_percent", "Average memory usage percentage")
      .field_rw<&S::average_temperature_celsius>("average_temperature_celsius", "Average temperature in Celsius")
      .field_rw<&S::total_error_count>("total_error_count", "Total error count across all devices")
      .field_rw<&S::average_throughput>("average_throughput", "Average throughput across all devices")
      .field_rw<&S::average_uptime_seconds>("average_uptime_seconds", "Average uptime in seconds")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Each line ties a C++ type to its Python name and build function. The build functions have
// internal linkage, so the registrations belong in this source file. The name is repeated in the
// matching ClassBuilder call and has to be changed in both places.
ZORV_PY_CLASS(zorv::device::ResourcePool, "ZORVResourcePool", zorv::py::build_pool)
ZORV_PY_CLASS(zorv::device::ResourcePoolConfig, "ZORVResourcePoolConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::device::ResourcePoolStatistics, "ZORVResourcePoolStatistics", zorv::py::build_statistics)
ZORV_PY_CLASS(zorv::device::ResourcePoolManager, "ZORVResourcePoolManager", zorv::py::build_manager)
ZORV_PY_CLASS(zorv::device::ConnectionPoolStatistics, "ZORVConnectionPoolStatistics", zorv::py::build_connection_stats)

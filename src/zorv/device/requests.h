// Records in which a host describes the device resources it wants and in
// which allocations and pool states are reported. Plain values; nothing in
// the library consumes the weights, affinity rules or service-level class.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "zorv/device/capabilities.h"
#include "zorv/device/device.h"
#include "zorv/util/time_text.h"

namespace zorv::device {

enum class RequestSlaClass : std::uint8_t { Critical, High, Medium, Low };
std::string_view sla_class_name(RequestSlaClass c) noexcept;

struct AffinityRules {
  std::map<std::string, std::string> required_labels;
  std::map<std::string, std::string> preferred_labels;
  std::map<std::string, std::string> forbidden_labels;
  // "ZORVAffinityRules(required: 0, preferred: 0, forbidden: 0)"
  std::string text() const;
};

struct ResourceWeights {
  double compute_weight = 1.0;
  double memory_weight = 1.0;
  double storage_weight = 1.0;
  double bandwidth_weight = 1.0;
  // "ZORVResourceWeights(compute: 1, memory: 1, storage: 1, bandwidth: 1)"
  std::string text() const;
};

struct ResourceRequest {
  std::string request_id;
  DeviceType device_type = DeviceType::CPU;
  DeviceCapabilities required_capabilities;
  std::uint8_t priority = 5;
  std::uint64_t timeout_secs = 60;
  std::optional<RequestSlaClass> sla_class;
  std::optional<ResourceWeights> resource_weights;
  std::optional<AffinityRules> affinity;
  std::optional<AffinityRules> anti_affinity;
  // "ZORVResourceRequest(id: r1, type: GPU, priority: 5, timeout: 60s)"
  std::string text() const;
};

// A granted allocation valid from `allocated_at` for the request's timeout.
struct ResourceAllocation {
  std::string allocation_id;
  std::string device_id;
  std::string device_name;
  ResourceRequest request;
  util::UtcTime allocated_at;
  util::UtcTime expires_at;

  // Why create refused: a timeout no expiry can represent (over
  // 9,223,372,036,854,775 s, or an expiry past the calendar), which the
  // caller reports as an out-of-range value, or a clock before 1970, a fault
  // of the host.
  struct Refusal {
    bool out_of_range;
    std::string text;
  };
  // Reads the clock once.
  static std::expected<ResourceAllocation, Refusal> create(std::string allocation_id, std::string device_id,
                                                               std::string device_name, ResourceRequest request,
                                                               std::chrono::system_clock::time_point now);
  bool is_expired(util::UtcTime now) const noexcept { return now > expires_at; }
  // expires_at - now in whole seconds, truncated toward zero.
  std::int64_t remaining_time(util::UtcTime now) const noexcept;
  // "ZORVResourceAllocation(id: a1, device: gpu0 (dev-7), expires: 2026-02-21 10:15:30.123456700 UTC)"
  std::string text() const;
};

struct ResourcePoolStatus {
  std::uint64_t total_capacity = 0;
  std::uint64_t available_capacity = 0;
  std::uint64_t allocated_capacity = 0;
  std::uint64_t pending_requests = 0;
  double utilization_rate = 0.0;
  // "ZORVResourcePoolStatus(total: 0, available: 0, allocated: 0, utilization: 0.00%)"
  std::string text() const;
};

// The fault text for a clock before 1970, or none.
std::optional<std::string> clock_fault(std::chrono::system_clock::time_point now);

}  // namespace zorv::device

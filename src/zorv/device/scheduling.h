// Scheduling vocabulary and records as hosts see them. No scheduling
// algorithm exists: device selection is the controller's capability fit.
// The records carry what a scheduler would keep; nothing fills them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorv/device/capabilities.h"
#include "zorv/device/device.h"
#include "zorv/device/pools.h"
#include "zorv/device/requests.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv::device {

// FirstFit is zero and thus what a value-initialized policy holds. The names reach Python through
// the list in build_policy.
enum class SchedulingPolicy : std::uint8_t { FirstFit, BestFit, WorstFit, RoundRobin, PriorityBased, LoadBalanced };
enum class SchedulingRecommendationType : std::uint8_t {
  UseDefaultPolicy,
  ContinueCurrentPolicy,
  ConsiderPolicyChange,
  OptimizeForLongRunning,
  OptimizeForShortRunning,
  LoadBalance,
  Prioritize,
};

// Copies share the same map and history, because only the pointers are copied; a
// default-constructed scheduler gets its own pair. Each container has its own lock, so holding one
// does not protect the other.
struct ResourceScheduler {
  std::shared_ptr<rt::FairRwLock<std::unordered_map<std::string, ResourceAllocation>>> allocations =
      std::make_shared<rt::FairRwLock<std::unordered_map<std::string, ResourceAllocation>>>();
  std::shared_ptr<rt::FairRwLock<std::vector<ResourceAllocation>>> history =
      std::make_shared<rt::FairRwLock<std::vector<ResourceAllocation>>>();
};

struct AllocationRecord {
  std::string allocation_id;
  std::string device_id;
  DeviceCapabilities required_capabilities;
  TimePoint allocated_at;
  // Empty is a distinct state, so a record without a release time needs no special time value.
  std::optional<TimePoint> released_at;
  bool succeeded = false;
};

// Has the fields and defaults of ResourceRequest except for request_id; keep the two in step when
// a default changes.
struct AllocationRequest {
  DeviceType device_type = DeviceType::CPU;
  DeviceCapabilities required_capabilities;
  std::uint8_t priority = 5;
  std::uint64_t timeout_secs = 60;
  std::optional<RequestSlaClass> sla_class;
  std::optional<ResourceWeights> resource_weights;
  std::optional<AffinityRules> affinity;
  std::optional<AffinityRules> anti_affinity;
};

struct DeviceTypeStatistics {
  std::uint64_t total_allocations = 0;
  std::uint64_t successful_allocations = 0;
  // Stored, not computed: changing the counts does not update it. The same holds for the averages
  // and for AllocationStatistics.
  double success_rate = 0;
  double average_duration_secs = 0;
};

struct AllocationStatistics {
  std::uint64_t total_allocations = 0;
  std::uint64_t successful_allocations = 0;
  std::uint64_t failed_allocations = 0;
  double success_rate = 0;
  double average_duration_secs = 0;
  // An ordered map, so iteration follows the order of the DeviceType values.
  std::map<DeviceType, DeviceTypeStatistics> by_type;
};

struct SchedulingRecommendation {
  SchedulingRecommendationType recommendation_type = SchedulingRecommendationType::UseDefaultPolicy;
  std::string description;
  std::uint8_t priority = 0;
  double confidence = 0;
};

// Unlike in ResourceScheduler, the three pointers start out null and must be set before anything
// locks through them. Copies share whatever they point to.
struct DeviceScheduler {
  std::map<DeviceType, SchedulingPolicy> policies;
  std::shared_ptr<rt::FairRwLock<std::vector<AllocationRecord>>> history;
  std::shared_ptr<rt::FairRwLock<ResourcePoolManager>> pools;
  std::shared_ptr<rt::FairRwLock<std::map<std::string, std::uint64_t>>> counters;
};

}  // namespace zorv::device

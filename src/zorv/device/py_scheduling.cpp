// Scheduling enumerations, the resource scheduler and the scheduler records
// (documentation only: Python can make none of the records).
#include "zorv/device/scheduling.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using device::SchedulingPolicy;
using device::SchedulingRecommendationType;

// Each pair ties the name given to Python to its C++ value, and the two are spelled alike. The
// compiler does not check this list against the enum, so a new SchedulingPolicy enumerator needs a
// pair here as well.
ClassSpec build_policy() {
  return ClassBuilder<SchedulingPolicy>(
             "ZORVSchedulingPolicy",
             "Scheduling policy enum - defines different algorithms for device selection\n\n"
             "Names the strategy a scheduler would use to pick a device for a request.")
      .enumeration({{"FirstFit", SchedulingPolicy::FirstFit},
                    {"BestFit", SchedulingPolicy::BestFit},
                    {"WorstFit", SchedulingPolicy::WorstFit},
                    {"RoundRobin", SchedulingPolicy::RoundRobin},
                    {"PriorityBased", SchedulingPolicy::PriorityBased},
                    {"LoadBalanced", SchedulingPolicy::LoadBalanced}})
      .build();
}

// Works like build_policy. LoadBalance here belongs to another type than the policy LoadBalanced,
// so keep the two spellings apart.
ClassSpec build_recommendation_type() {
  using R = SchedulingRecommendationType;
  return ClassBuilder<R>("ZORVSchedulingRecommendationType",
                         "Scheduling recommendation types - categories of scheduling recommendations\n\n"
                         "What kind of change a scheduling recommendation suggests.")
      .enumeration({{"UseDefaultPolicy", R::UseDefaultPolicy},
                    {"ContinueCurrentPolicy", R::ContinueCurrentPolicy},
                    {"ConsiderPolicyChange", R::ConsiderPolicyChange},
                    {"OptimizeForLongRunning", R::OptimizeForLongRunning},
                    {"OptimizeForShortRunning", R::OptimizeForShortRunning},
                    {"LoadBalance", R::LoadBalance},
                    {"Prioritize", R::Prioritize}})
      .build();
}

// The empty braces run the default member initializers of ResourceScheduler, so each call returns
// a scheduler with its own new, empty allocation map and history. The struct declares no
// constructor, and this function gives constructor<> something whose address can be taken.
device::ResourceScheduler make_scheduler() { return {}; }

ClassSpec build_resource_scheduler() {
  // The docstring opens with a call signature, a line of two dashes and a blank line, the form
  // from which CPython takes __text_signature__; the rest becomes __doc__. If make_scheduler gains
  // parameters, that first line must change too.
  return ClassBuilder<device::ResourceScheduler>("ZORVResourceScheduler",
                                                 "ZORVResourceScheduler()\n--\n\nResource scheduler for device management")
      .constructor<&make_scheduler>()
      .build();
}

// Shared by the six record classes below. It passes on a name and a docstring but no constructor,
// fields or methods, which is what keeps the records documentation only. T appears in no
// parameter, so callers must name it explicitly.
template <class T>
ClassSpec record(const char* name, const char* doc) {
  return ClassBuilder<T>(name, doc).build();
}

ClassSpec build_device_scheduler() {
  return record<device::DeviceScheduler>(
      "ZORVDeviceScheduler",
      "Device scheduling: a policy per device type, an allocation history and the resource pools.\n\n"
      "Device scheduler - manages device resource allocation and scheduling");
}
ClassSpec build_allocation_request() {
  return record<device::AllocationRequest>("ZORVAllocationRequest", "Allocation request - request for device resources");
}
ClassSpec build_allocation_record() {
  return record<device::AllocationRecord>("ZORVAllocationRecord", "Allocation record - details of a device allocation");
}
ClassSpec build_allocation_statistics() {
  return record<device::AllocationStatistics>(
      "ZORVAllocationStatistics", "Allocation statistics - comprehensive metrics about device allocations");
}
ClassSpec build_type_statistics() {
  return record<device::DeviceTypeStatistics>("ZORVDeviceTypeStatistics",
                                              "Device type statistics - metrics for a specific device type");
}
ClassSpec build_recommendation() {
  return record<device::SchedulingRecommendation>(
      "ZORVSchedulingRecommendation", "Scheduling recommendation - suggestion for optimizing scheduling");
}

}  // namespace
}  // namespace zorv::py

// These lines stand outside the namespaces and so spell each name in full. The build functions
// have internal linkage, so they can be registered from this source file only. The Python name is
// given here and again in the build function; the two must be edited together.
ZORV_PY_CLASS(zorv::device::SchedulingPolicy, "ZORVSchedulingPolicy", zorv::py::build_policy)
ZORV_PY_CLASS(zorv::device::SchedulingRecommendationType, "ZORVSchedulingRecommendationType",
              zorv::py::build_recommendation_type)
ZORV_PY_CLASS(zorv::device::ResourceScheduler, "ZORVResourceScheduler", zorv::py::build_resource_scheduler)
ZORV_PY_CLASS(zorv::device::DeviceScheduler, "ZORVDeviceScheduler", zorv::py::build_device_scheduler)
ZORV_PY_CLASS(zorv::device::AllocationRequest, "ZORVAllocationRequest", zorv::py::build_allocation_request)
ZORV_PY_CLASS(zorv::device::AllocationRecord, "ZORVAllocationRecord", zorv::py::build_allocation_record)
ZORV_PY_CLASS(zorv::device::AllocationStatistics, "ZORVAllocationStatistics", zorv::py::build_allocation_statistics)
ZORV_PY_CLASS(zorv::device::DeviceTypeStatistics, "ZORVDeviceTypeStatistics", zorv::py::build_type_statistics)
ZORV_PY_CLASS(zorv::device::SchedulingRecommendation, "ZORVSchedulingRecommendation", zorv::py::build_recommendation)

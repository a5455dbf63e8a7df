#include "zorv/device/capabilities.h"

namespace zorv::device {
namespace {

// Fails only when the required value compares greater, so NaN never fails.
bool float_meets(const std::optional<double>& offered, const std::optional<double>& required) {
  if (!required) return true;
  if (!offered) return false;
  return !(*required > *offered);
}

}  // namespace

bool DeviceCapabilities::meets_requirements(const DeviceCapabilities& req) const {
  if (req.compute_units && (!compute_units || *compute_units < *req.compute_units)) return false;
  if (!float_meets(memory_gb, req.memory_gb)) return false;
  if (!float_meets(storage_gb, req.storage_gb)) return false;
  if (!float_meets(bandwidth_gbps, req.bandwidth_gbps)) return false;
  if (custom_capabilities.empty()) return req.custom_capabilities.empty();
  for (const auto& [key, value] : req.custom_capabilities) {
    auto it = custom_capabilities.find(key);
    if (it == custom_capabilities.end() || it->second != value) return false;
  }
  return true;
}

}  // namespace zorv::device

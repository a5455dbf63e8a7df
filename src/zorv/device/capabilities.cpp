/*
 * Checks an offer against a request: the measures first, then each required custom entry by exact
 * string match; extra entries on the offer do not matter.
 */
#include "zorv/device/capabilities.h"

namespace zorv::device {
bool DeviceCapabilities::meets_requirements(const DeviceCapabilities& req) const {
  if (!DeviceMeasures{compute_units, memory_gb, storage_gb, bandwidth_gbps}.meet(req)) return false;
  if (custom_capabilities.empty()) return req.custom_capabilities.empty();
  for (const auto& [key, value] : req.custom_capabilities) {
    auto it = custom_capabilities.find(key);
    if (it == custom_capabilities.end() || it->second != value) return false;
  }
  return true;
}

}  // namespace zorv::device

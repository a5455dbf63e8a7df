// What a device offers, and what a caller asks of one: four optional measures
// and named custom capabilities. A plain value; copies are independent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zorv::device {

struct DeviceCapabilities;

// The four measures alone, as a device's selection summary keeps them.
struct DeviceMeasures {
  std::optional<std::uint64_t> compute_units;
  std::optional<double> memory_gb;
  std::optional<double> storage_gb;
  std::optional<double> bandwidth_gbps;

  // The measure part of DeviceCapabilities::meets_requirements: every
  // measure the requirements set is present here and not smaller (a NaN on
  // either side passes). Inline: selection runs it once per device.
  bool meet(const DeviceCapabilities& requirements) const noexcept;
};

struct DeviceCapabilities {
  std::optional<std::uint64_t> compute_units;
  std::optional<double> memory_gb;
  std::optional<double> storage_gb;
  std::optional<double> bandwidth_gbps;
  std::map<std::string, std::string> custom_capabilities;

  // True when this record (the offer) satisfies `requirements`: every measure
  // the requirements set is present here and not smaller (a NaN on either side
  // passes), and every required custom entry is here with an equal value. A
  // record without custom entries meets only requirements without any.
  bool meets_requirements(const DeviceCapabilities& requirements) const;
};

namespace detail {
// Fails only when the required value compares greater, so NaN never fails.
inline bool float_meets(const std::optional<double>& offered, const std::optional<double>& required) noexcept {
  if (!required) return true;
  if (!offered) return false;
  return !(*required > *offered);
}
}  // namespace detail

inline bool DeviceMeasures::meet(const DeviceCapabilities& req) const noexcept {
  if (req.compute_units && (!compute_units || *compute_units < *req.compute_units)) return false;
  return detail::float_meets(memory_gb, req.memory_gb) && detail::float_meets(storage_gb, req.storage_gb) &&
         detail::float_meets(bandwidth_gbps, req.bandwidth_gbps);
}

}  // namespace zorv::device

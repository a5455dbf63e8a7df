// What a device offers, and what a caller asks of one: four optional measures
// and named custom capabilities. A plain value; copies are independent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zorv::device {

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

}  // namespace zorv::device

/*
 * Checks, one table row at a time, when an offered set of device capabilities satisfies a required
 * one. An absent requirement accepts anything, while a required value that the offer lacks fails.
 * Extra custom entries do no harm, but a required key must be present with exactly the same text.
 */
#include "zorv/device/capabilities.h"

#include <gtest/gtest.h>

#include <limits>

namespace zorv::device {
namespace {

// Passing `{}` for `cu` or `mem` leaves that optional empty, meaning absent rather than zero.
DeviceCapabilities caps(std::optional<std::uint64_t> cu, std::optional<double> mem,
                        std::map<std::string, std::string> custom = {}) {
  DeviceCapabilities c;
  c.compute_units = cu;
  c.memory_gb = mem;
  c.custom_capabilities = std::move(custom);
  return c;
}

TEST(DeviceCapabilities, MeetsRequirementsTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    DeviceCapabilities offered, required;
    bool expected;
  };
  // Ordered comparisons with NaN are false, so the NaN rows pass when rejection tests offered <
  // required; accepting on offered >= required would break them.
  const Case cases[] = {
      {"empty meets empty", {}, {}, true},
      {"anything meets empty", caps(8, 16.0, {{"a", "b"}}), {}, true},
      {"units equal", caps(8, {}), caps(8, {}), true},
      {"units fewer", caps(7, {}), caps(8, {}), false},
      {"units absent", caps({}, {}), caps(8, {}), false},
      {"memory equal", caps({}, 16.0), caps({}, 16.0), true},
      {"memory smaller", caps({}, 15.99), caps({}, 16.0), false},
      {"memory absent", caps({}, {}), caps({}, 16.0), false},
      {"NaN required", caps({}, 1.0), caps({}, nan), true},
      {"NaN offered", caps({}, nan), caps({}, 16.0), true},
      {"custom required, none offered", caps({}, {}), caps({}, {}, {{"cuda", "12"}}), false},
      {"custom equal plus extra", caps({}, {}, {{"cuda", "12"}, {"x", "y"}}), caps({}, {}, {{"cuda", "12"}}), true},
      {"custom value case differs", caps({}, {}, {{"cuda", "ON"}}), caps({}, {}, {{"cuda", "on"}}), false},
      {"custom key missing", caps({}, {}, {{"x", "y"}}), caps({}, {}, {{"cuda", "12"}}), false},
  };
  // EXPECT_EQ lets later rows run after a mismatch, and `what` names the failing row.
  for (const auto& c : cases) EXPECT_EQ(c.offered.meets_requirements(c.required), c.expected) << c.what;
}

}  // namespace
}  // namespace zorv::device

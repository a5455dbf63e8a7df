/*
 * Checks the Device type by itself, with no controller or lock around it: allocating and
 * releasing, tags, the health score worked out from a set of metrics, and the healthy and
 * responsive checks. The score rows start from charged() and change a few readings, so the
 * expected number follows from the penalties of those readings and of the status. The age checks
 * pass explicit time points, so nothing here has to sleep.
 */
#include "zorv/device/device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorv::device {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Device available(DeviceType type = DeviceType::CPU, DeviceStatus status = DeviceStatus::Available) {
  Device d("dev", type);
  d.set_status(status);
  return d;
}

// A flat battery costs 40 points, as the first row of the score table shows. Starting at 100 keeps
// that penalty out of the other cases.
DeviceHealthMetrics charged() {
  DeviceHealthMetrics m;
  m.battery_level_percent = 100;
  return m;
}

TEST(Device, NewDeviceDefaults) {
  Device d("gpu0", DeviceType::GPU);
  EXPECT_EQ(d.status(), DeviceStatus::Unknown);
  EXPECT_EQ(d.health_score(), 0);
  EXPECT_FALSE(d.is_available());
  EXPECT_FALSE(d.is_allocated());
  EXPECT_TRUE(d.tags().empty());
  EXPECT_TRUE(d.metadata().empty());
  EXPECT_FALSE(d.group());
  ASSERT_EQ(d.id().size(), 36u);
  // Position 14 holds the version digit of a UUID and position 19 its variant digit, so these two
  // checks ask for a random, version 4 UUID.
  EXPECT_EQ(d.id()[14], '4');
  EXPECT_NE(std::string("89ab").find(d.id()[19]), std::string::npos);
  EXPECT_NE(Device("gpu0", DeviceType::GPU).id(), d.id());
}

TEST(Device, AllocateAndRelease) {
  Device d("d", DeviceType::CPU);
  EXPECT_FALSE(d.allocate("a1"));
  // A refused allocation must not leave its id behind.
  EXPECT_FALSE(d.allocation_id());
  d.set_status(DeviceStatus::Available);
  EXPECT_TRUE(d.allocate("a1"));
  EXPECT_EQ(d.status(), DeviceStatus::Busy);
  EXPECT_FALSE(d.allocate("a2"));
  // The refused second call leaves the first holder's id in place.
  EXPECT_EQ(*d.allocation_id(), "a1");
  d.release();
  EXPECT_EQ(d.status(), DeviceStatus::Available);
  EXPECT_FALSE(d.allocation_id());

  // Release leaves statuses other than Busy; Busy without an id still frees.
  ASSERT_TRUE(d.allocate("a3"));
  d.set_status(DeviceStatus::Allocated);
  d.release();
  EXPECT_EQ(d.status(), DeviceStatus::Allocated);
  EXPECT_FALSE(d.allocation_id());
  d.set_status(DeviceStatus::Busy);
  d.release();
  EXPECT_EQ(d.status(), DeviceStatus::Available);
}

TEST(Device, Tags) {
  Device d("d", DeviceType::CPU);
  d.add_tag("x");
  d.add_tag("x");
  d.add_tag("y");
  // A repeated tag is stored once, and tags keep the order in which they were first added.
  EXPECT_EQ(d.tags(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(d.remove_tag("x"));
  EXPECT_FALSE(d.remove_tag("x"));
  EXPECT_FALSE(d.has_tag("X"));
  EXPECT_TRUE(d.has_tag("y"));
}

TEST(Device, DynamicHealthScoreTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    DeviceType type;
    DeviceStatus status;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(DeviceHealthMetrics&);
    int expected;
  };
  // Response time costs one point per millisecond above 50, so 99 gives 100 - 49 = 51. The status
  // costs points too: Busy 20, Maintenance 40, Degraded 60. Disk iops count for Storage but not
  // for a CPU, and the score stops at 0.
  const Case cases[] = {
      {"all zero: battery 0 costs 40", DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.battery_level_percent = 0; }, 60},
      {"battery 100", DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics&) {}, 100},
      {"busy", DeviceType::CPU, DeviceStatus::Busy, [](DeviceHealthMetrics&) {}, 80},
      {"maintenance", DeviceType::CPU, DeviceStatus::Maintenance, [](DeviceHealthMetrics&) {}, 60},
      {"degraded", DeviceType::CPU, DeviceStatus::Degraded, [](DeviceHealthMetrics&) {}, 40},
      {"mixed penalties", DeviceType::CPU, DeviceStatus::Available,
       [](DeviceHealthMetrics& m) {
         // The five readings together cost 41 points, 10 of them for the response time of 60.
         m.cpu_usage_percent = 50, m.memory_usage_percent = 40, m.temperature_celsius = 85;
         m.error_count = 1, m.response_time_ms = 60;
       },
       59},
      {"storage iops 0", DeviceType::Storage, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.disk_iops = 0; }, 70},
      {"storage iops 99", DeviceType::Storage, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.disk_iops = 99; }, 99},
      {"cpu ignores iops", DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.disk_iops = 0; }, 100},
      {"network latency 300", DeviceType::Network, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.network_latency_ms = 300; }, 0},
      {"20 errors", DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.error_count = 20; }, 0},
      {"response 99", DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.response_time_ms = 99; }, 51},
      {"response 100", DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.response_time_ms = 100; }, 50},
      {"NaN temperature: no penalty", DeviceType::Network, DeviceStatus::Available,
       [](DeviceHealthMetrics& m) {
         // Comparing NaN with a limit is false, so penalties that start beyond a limit are
         // skipped. NaN in the cpu usage ends differently, at the floor of 0, as the last row
         // shows.
         const double n = std::numeric_limits<double>::quiet_NaN();
         m.temperature_celsius = n, m.network_latency_ms = n, m.response_time_ms = n;
       },
       100},
      {"NaN battery: no penalty", DeviceType::CPU, DeviceStatus::Available,
       [](DeviceHealthMetrics& m) { m.battery_level_percent = std::numeric_limits<double>::quiet_NaN(); }, 100},
      {"NaN cpu: floor", DeviceType::CPU, DeviceStatus::Available,
       [](DeviceHealthMetrics& m) { m.cpu_usage_percent = std::numeric_limits<double>::quiet_NaN(); }, 0},
  };
  (void)nan;
  for (const auto& c : cases) {
    DeviceHealthMetrics m = charged();
    c.set(m);
    EXPECT_EQ(available(c.type, c.status).dynamic_health_score(m), c.expected) << c.what;
  }
}

TEST(Device, HealthyAndResponsive) {
  const TimePoint t0 = std::chrono::system_clock::now();
  Device d("d", DeviceType::CPU, t0);
  d.set_status(DeviceStatus::Maintenance, t0);
  // The age must be strictly below the limit: 0 < 0 fails and 0 < 1 holds. Likewise 9.9 seconds is
  // within 10, and exactly 10 seconds is not.
  EXPECT_FALSE(d.is_responsive(0, t0));
  EXPECT_TRUE(d.is_responsive(1, t0));
  EXPECT_TRUE(d.is_responsive(10, t0 + milliseconds(9900)));
  EXPECT_FALSE(d.is_responsive(10, t0 + seconds(10)));
  EXPECT_TRUE(d.is_healthy(charged(), 10, t0));
  // Status and metrics are the same as in the line above, so the age alone makes the device
  // unhealthy.
  EXPECT_FALSE(d.is_healthy(charged(), 10, t0 + seconds(11)));
  d.set_status(DeviceStatus::Degraded, t0);
  // With these metrics Degraded scores 40, where Maintenance above scored 60 and passed.
  EXPECT_FALSE(d.is_healthy(charged(), 10, t0));
  for (DeviceStatus s : {DeviceStatus::Error, DeviceStatus::Offline}) {
    d.set_status(s, t0);
    EXPECT_FALSE(d.is_healthy(charged(), 10, t0));
  }
  DeviceHealthMetrics m = charged();
  // In the score table 99 ms gives 51 and 100 ms gives 50, so the line between healthy and
  // unhealthy runs between these two values.
  m.response_time_ms = 99;
  EXPECT_TRUE(available().is_healthy(m, 10));
  m.response_time_ms = 100;
  EXPECT_FALSE(available().is_healthy(m, 10));
}

TEST(Device, ErrorCountSaturatesAndCopiesAreIndependent) {
  Device d("d", DeviceType::CPU);
  DeviceHealthMetrics m;
  // The largest 32-bit count. Wrapping to 0 on the next error would make a failing device look
  // free of errors.
  m.error_count = 4294967295u;
  d.update_health_metrics(m);
  d.increment_error_count();
  EXPECT_EQ(d.health_metrics().error_count, 4294967295u);

  DeviceCapabilities caps;
  caps.memory_gb = 8;
  // The copy keeps the id but has its own capabilities and tags, so changing it does not reach d.
  Device copy = d.with_capabilities(caps);
  EXPECT_EQ(copy.id(), d.id());
  EXPECT_FALSE(d.capabilities().memory_gb);
  copy.add_tag("only-copy");
  EXPECT_FALSE(d.has_tag("only-copy"));
}

}  // namespace
}  // namespace zorv::device

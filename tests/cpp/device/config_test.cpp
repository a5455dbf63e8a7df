/*
 * Pins the default settings of the device control and scheduling configs, one through its debug
 * text and the other value by value, so a changed default must be changed here too.
 */
#include "zorv/device/config.h"

#include <gtest/gtest.h>

namespace zorv::device {
namespace {

TEST(DeviceControlConfig, DebugTextOfTheDefaults) {
  EXPECT_EQ(DeviceControlConfig{}.debug_text(),
            "ZORVDeviceControlConfig { enable_cpu_discovery: true, enable_gpu_discovery: true, "
            "enable_memory_discovery: true, enable_storage_discovery: true, enable_network_discovery: true, "
            "discovery_timeout_secs: 30, max_devices_per_type: 100 }");
  DeviceSchedulingConfig s;
  // Read by position, so a reordering of the array fails here as well.
  EXPECT_EQ(s.values[0], 30u);
  EXPECT_EQ(s.values[1], 100u);
  EXPECT_EQ(s.values[2], 60u);
  EXPECT_TRUE(s.flags[0] && s.flags[1]);
}

}  // namespace
}  // namespace zorv::device

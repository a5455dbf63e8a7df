/*
 * Checks how DeviceDiscoveryEngine turns scan results into devices: the info strings are scored
 * against device types, and a match above the confidence threshold becomes a Device. A scan adds a
 * history record whether or not it matched, and the statistics are worked out from that history.
 */
#include "zorv/device/fingerprint.h"

#include <gtest/gtest.h>

namespace zorv::device {
namespace {

DeviceScanResult scan(std::map<std::string, std::string> info) { return {"scan-1", "board", std::move(info)}; }

TEST(DeviceDiscoveryEngine, IdentificationTable) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> info;
    double threshold;
    std::optional<DeviceType> type;
    double confidence;
  };
  // The comparison with the threshold is strict, so a score of 0.8 against a threshold of 0.8 is
  // refused. A refused scan is recorded with confidence 0, not with the score it reached.
  const Case cases[] = {
      {"gpu by name and driver", {{"device_name", "NVIDIA RTX 3090"}, {"driver", "CUDA 12.0"}}, 0.7, DeviceType::GPU, 1.0},
      {"name alone is not enough", {{"device_name", "nvidia card"}}, 0.7, std::nullopt, 0.0},
      {"tpu ignoring case", {{"device_name", "Cloud TPU board"}}, 0.7, DeviceType::Custom, 0.8},
      {"equal to the threshold is not enough", {{"device_name", "Cloud TPU board"}}, 0.8, std::nullopt, 0.0},
      {"empty info", {}, 0.7, std::nullopt, 0.0},
      {"negative threshold takes anything", {}, -1.0, DeviceType::GPU, 0.0},
      {"Unicode lower case", {{"device_name", "\u0422PU \u0130"}, {"vendor", "GOOGLE"}}, 0.1, DeviceType::Custom, 0.2},
  };
  for (const auto& c : cases) {
    DeviceDiscoveryEngine e;
    e.set_confidence_threshold(c.threshold);
    auto devices = e.discover_devices({scan(c.info)});
    ASSERT_EQ(e.history().size(), 1u) << c.what;
    const auto& rec = e.history().back();
    EXPECT_EQ(rec.device_id, "scan-1");
    EXPECT_DOUBLE_EQ(rec.confidence, c.confidence) << c.what;
    if (!c.type) {
      EXPECT_TRUE(devices.empty()) << c.what;
      EXPECT_FALSE(rec.identified_type) << c.what;
      continue;
    }
    ASSERT_EQ(devices.size(), 1u) << c.what;
    // Under a negative threshold even a score of 0 passes, so the type says nothing about the info
    // and is left unchecked.
    if (c.threshold >= 0) {
      EXPECT_EQ(devices[0].device_type(), *c.type) << c.what;
    }
    EXPECT_EQ(devices[0].name(), "board");
    // The device gets an id of its own; the scan's id is kept in the history record.
    EXPECT_NE(devices[0].id(), "scan-1");
  }
}

TEST(DeviceDiscoveryEngine, GpuTemplateAndStatistics) {
  DeviceDiscoveryEngine e;
  EXPECT_EQ(e.get_discovery_stats().total_attempts, 0u);
  auto d = e.discover_devices({scan({{"device_name", "NVIDIA"}, {"driver", "cuda"}}), scan({})});
  ASSERT_EQ(d.size(), 1u);
  const auto& c = d[0].capabilities();
  EXPECT_EQ(*c.compute_units, 512u);
  EXPECT_EQ(*c.memory_gb, 16.0);
  EXPECT_EQ(*c.storage_gb, 500.0);
  EXPECT_EQ(*c.bandwidth_gbps, 900.0);
  EXPECT_EQ(c.custom_capabilities.at("tensor_cores"), "true");
  // The second scan has no info and matches nothing, so one of two succeeds and the mean
  // confidence is (1.0 + 0.0) / 2 = 0.5.
  auto s = e.get_discovery_stats();
  EXPECT_EQ(s.total_attempts, 2u);
  EXPECT_EQ(s.successful_identifications, 1u);
  EXPECT_DOUBLE_EQ(s.success_rate, 0.5);
  EXPECT_DOUBLE_EQ(s.average_confidence, 0.5);
}

TEST(DeviceDiscoveryEngine, HistoryKeepsTheNewestThousand) {
  DeviceDiscoveryEngine e;
  // Ids 0 to 1000 make 1001 records, one over the cap, so "0" is dropped and "1" becomes the
  // oldest.
  for (int i = 0; i < 1001; ++i) e.record_discovery(std::to_string(i), {}, std::nullopt, 0.0);
  EXPECT_EQ(e.history().size(), 1000u);
  EXPECT_EQ(e.history().front().device_id, "1");
  EXPECT_EQ(e.get_discovery_stats().total_attempts, 1000u);
  EXPECT_GT(e.history().back().timestamp, 1700000000u);
}

}  // namespace
}  // namespace zorv::device

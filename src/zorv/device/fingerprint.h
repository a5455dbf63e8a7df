// DeviceDiscoveryEngine: identifies devices in scan results by weighted
// fingerprints, and keeps a history of the newest 1000 attempts. A plain
// value owned by its holder; no locks, no asynchronous work.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorv/device/capabilities.h"
#include "zorv/device/device.h"

namespace zorv::device {

struct IdentificationPattern {
  std::string info_key;
  std::string pattern;  // compared in lower case, as a substring
  double weight = 0;
};

struct DeviceFingerprint {
  DeviceCapabilities capabilities;
  std::vector<IdentificationPattern> patterns;
  double base_confidence = 0;
  DeviceType device_type = DeviceType::Custom;
};

struct DeviceScanResult {
  std::string device_id;
  std::string device_name;
  std::map<std::string, std::string> device_info;
};

struct DiscoveryRecord {
  std::string device_id;
  std::map<std::string, std::string> device_info;
  std::uint64_t timestamp = 0;
  double confidence = 0;
  std::optional<DeviceType> identified_type;
};

struct DiscoveryStats {
  std::size_t total_attempts = 0;
  std::size_t successful_identifications = 0;
  double success_rate = 0;
  double average_confidence = 0;
};

class DeviceDiscoveryEngine {
 public:
  static constexpr std::size_t kHistoryLimit = 1000;

  // The built-in "gpu" and "tpu" fingerprints, threshold 0.7.
  DeviceDiscoveryEngine();

  // One device per identified scan result, in input order; every result adds
  // a history record.
  std::vector<Device> discover_devices(std::vector<DeviceScanResult> scan_results);
  void record_discovery(std::string device_id, std::map<std::string, std::string> device_info,
                        std::optional<DeviceType> identified_type, double confidence);
  DiscoveryStats get_discovery_stats() const;
  double get_confidence_threshold() const noexcept { return confidence_threshold_; }
  void set_confidence_threshold(double t) noexcept { confidence_threshold_ = t; }
  const std::deque<DiscoveryRecord>& history() const noexcept { return history_; }

  // matched weight / total weight of the fingerprint's patterns (0 without weight).
  static double confidence(const DeviceFingerprint& f, const std::map<std::string, std::string>& info);

 private:
  std::deque<DiscoveryRecord> history_;
  std::unordered_map<std::string, DeviceFingerprint> fingerprints_;
  double confidence_threshold_ = 0.7;
};

}  // namespace zorv::device

/*
 * Identifies scanned devices by comparing their reported key and value texts with built-in
 * fingerprints. For each scan the fingerprint with the highest confidence above the threshold wins
 * and supplies the type and capabilities of a new device. Matched or not, the scan goes into a
 * bounded history, and the statistics are computed from that history on request. There is no lock
 * here, so callers sharing an engine between threads must serialise its use.
 */
#include "zorv/device/fingerprint.h"

#include <chrono>

#include "zorv/clients/unicode_case.h"
#include "zorv/util/clock.h"
#include "zorv/util/text.h"

namespace zorv::device {
namespace {

// The Unicode lower case; ASCII text needs no Unicode library.
std::string lower(std::string_view text) {
  if (auto ascii = util::unicode_lower_if_ascii(text)) return *ascii;
  // If the Unicode mapping gives no result, only the ASCII letters are lowered, so matching still
  // works on the rest of the text as it stands.
  auto mapped = clients::unicode_lower(text);
  return mapped ? *mapped : util::ascii_lower(text);
}

// Memory, storage and bandwidth are neighbouring doubles, so swapped arguments compile without
// complaint; keep the order at the calls.
DeviceFingerprint fingerprint(DeviceType type, std::uint64_t units, double memory, double storage, double bandwidth,
                              std::map<std::string, std::string> custom, double base,
                              std::vector<IdentificationPattern> patterns) {
  DeviceFingerprint f;
  f.device_type = type;
  f.capabilities.compute_units = units;
  f.capabilities.memory_gb = memory;
  f.capabilities.storage_gb = storage;
  f.capabilities.bandwidth_gbps = bandwidth;
  f.capabilities.custom_capabilities = std::move(custom);
  f.base_confidence = base;
  f.patterns = std::move(patterns);
  return f;
}

}  // namespace

DeviceDiscoveryEngine::DeviceDiscoveryEngine() {
  // The pattern weights of each built-in entry add up to 1, so a confidence can be read directly
  // as the sum of the matched weights.
  fingerprints_.emplace("gpu", fingerprint(DeviceType::GPU, 512, 16.0, 500.0, 900.0,
                                           {{"cuda_support", "true"}, {"tensor_cores", "true"}}, 0.9,
                                           {{"device_name", "nvidia", 0.4}, {"driver", "cuda", 0.6}}));
  fingerprints_.emplace("tpu", fingerprint(DeviceType::Custom, 128, 32.0, 1000.0, 1200.0,
                                           {{"tpu_support", "true"}, {"ml_accelerator", "true"}}, 0.95,
                                           {{"device_name", "tpu", 0.8}, {"vendor", "google", 0.2}}));
}

// Returns the matched share of the total weight, ignoring case. A missing key still counts in the
// total: for the "gpu" entry, a driver text containing "CUDA" and no device name gives 0.6 / 1.0 =
// 0.6. Without any weight the answer is 0 rather than 0 / 0.
double DeviceDiscoveryEngine::confidence(const DeviceFingerprint& f, const std::map<std::string, std::string>& info) {
  double total = 0, matched = 0;
  for (const auto& p : f.patterns) total += p.weight;
  for (const auto& p : f.patterns) {
    auto it = info.find(p.info_key);
    if (it == info.end()) continue;
    if (lower(it->second).find(lower(p.pattern)) != std::string::npos) matched += p.weight;
  }
  return total > 0 ? matched / total : 0;
}

std::vector<Device> DeviceDiscoveryEngine::discover_devices(std::vector<DeviceScanResult> scan_results) {
  std::vector<Device> out;
  for (auto& scan : scan_results) {
    const DeviceFingerprint* best = nullptr;
    double best_confidence = 0;
    for (const auto& [name, f] : fingerprints_) {
      const double c = confidence(f, scan.device_info);
      // A confidence equal to the threshold is not enough. Among equal candidates the first one
      // visited stays, because the next line replaces it only for a higher value.
      if (!(c > confidence_threshold_)) continue;
      if (!best || c > best_confidence) best = &f, best_confidence = c;
    }
    if (best) {
      // The device gets an id of its own; the scanned id goes only into the history. The
      // capabilities are the fingerprint's nominal ones, not measured values.
      Device d(scan.device_name, best->device_type);
      d.set_capabilities(best->capabilities);
      record_discovery(std::move(scan.device_id), std::move(scan.device_info), best->device_type, best_confidence);
      out.push_back(std::move(d));
    } else {
      record_discovery(std::move(scan.device_id), std::move(scan.device_info), std::nullopt, 0.0);
    }
  }
  return out;
}

void DeviceDiscoveryEngine::record_discovery(std::string device_id, std::map<std::string, std::string> device_info,
                                             std::optional<DeviceType> identified_type, double confidence) {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t secs = util::unix_seconds(now);
  // A clock before 1970 is stored as 0, since the negative number would wrap to a huge unsigned
  // one.
  history_.push_back({std::move(device_id), std::move(device_info), secs > 0 ? static_cast<std::uint64_t>(secs) : 0,
                      confidence, identified_type});
  // One record is added per call, so dropping one from the front is enough to hold the limit, and
  // the oldest goes first.
  if (history_.size() > kHistoryLimit) history_.pop_front();
}

// Covers only the records still in the history. Confidences 0.6, 1.0 and an unidentified 0 give a
// success rate of 2 / 3 and an average of 1.6 / 3, about 0.53. An empty history returns early,
// before the division by n.
DiscoveryStats DeviceDiscoveryEngine::get_discovery_stats() const {
  DiscoveryStats s;
  if (history_.empty()) return s;
  double sum = 0;
  for (const auto& r : history_) {
    if (r.identified_type) ++s.successful_identifications;
    sum += r.confidence;
  }
  s.total_attempts = history_.size();
  const double n = static_cast<double>(s.total_attempts);
  s.success_rate = static_cast<double>(s.successful_identifications) / n;
  s.average_confidence = sum / n;
  return s;
}

}  // namespace zorv::device

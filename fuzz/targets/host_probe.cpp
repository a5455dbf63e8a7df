// The host probe's parsers of wmic and nvidia-smi output: any bytes give the
// devices they describe, never a crash, and each device's capabilities are
// finite and not negative.
// links: zorv_sub_device
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "zorv/device/host_probe.h"

namespace {

void check(const std::vector<zorv::device::ProbedDevice>& found) {
  for (const auto& d : found) {
    const auto& caps = d.device.capabilities();
    for (const std::optional<double>& v : {caps.memory_gb, caps.storage_gb, caps.bandwidth_gbps})
      if (v && (!std::isfinite(*v) || *v < 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dev = zorv::device;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  for (auto parse : {dev::parse_cpu_output, dev::parse_gpu_output, dev::parse_memory_output, dev::parse_disk_output,
                     dev::parse_network_output})
    check(parse(output));
  return 0;
}

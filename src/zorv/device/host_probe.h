// The host probe: what the administration tools `wmic` and `nvidia-smi` say
// of the machine's processors, graphics cards, memory, disks and enabled
// network adapters, as devices with the capabilities they report.
//
// The parsers are pure functions over a tool's standard output; the probe runs
// each tool (no shell, 10 s limit, 8 MiB output cap, all five tools within
// one 10 s deadline) and parses its output only when the tool ran to a
// successful end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/device/config.h"
#include "zorv/device/device.h"

namespace zorv::device {

class DeviceController;

// A device the probe found and the location label it is registered under.
struct ProbedDevice {
  Device device;
  std::string location;
};

// One step's devices from its tool's output (invalid UTF-8 becomes U+FFFD).
std::vector<ProbedDevice> parse_cpu_output(std::string_view output);
std::vector<ProbedDevice> parse_gpu_output(std::string_view output);
std::vector<ProbedDevice> parse_memory_output(std::string_view output);
std::vector<ProbedDevice> parse_disk_output(std::string_view output);
std::vector<ProbedDevice> parse_network_output(std::string_view output);

// Runs the five steps in order and registers what they find in `controller`.
// A tool of steps 1, 3, 4 or 5 that cannot be started ends the probe with
// DeviceError "Failed to query {CPU|memory|disk|network} info: …"; without
// nvidia-smi no graphics card is registered. A device that the controller
// already holds under the same type and name is refreshed in place instead
// of being registered again, so repeated probes do not multiply devices.
// Steps still to run when the controller's probe deadline passes are skipped.
Status discover_system_devices(DeviceController& controller, const DeviceControlConfig& config);

}  // namespace zorv::device

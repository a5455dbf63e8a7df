/*
 * Turns the text of administration tools into devices and registers them. Each parser splits the
 * output into lines, picks out key lines or comma fields, and returns named devices; it keeps no
 * state between calls. discover_system_devices walks a table that pairs each command with its
 * parser, runs the commands one after another against one shared deadline, and hands the results
 * to register_probed. Names matter beyond display: type and name together decide whether a later
 * probe refreshes a device or adds another.
 */
#include "zorv/device/host_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "zorv/base/utf8.h"
#include "zorv/clients/process_runner.h"
#include "zorv/device/controller.h"
#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"

namespace zorv::device {
namespace {

// Lines split at "\n" with one "\r" before it dropped; text after the last
// line feed is a last line.
std::vector<std::string> split_lines(std::string_view output) {
  const std::string text = valid_utf8_lossy(output);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text that ends in a line feed yields no extra empty line, and empty text yields none:
  // "a\r\n\nb" gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

bool has_key(std::string_view line, std::string_view key) { return line.starts_with(key); }

// The text between the first "=" and the next one (or the end), trimmed.
std::string value_of(std::string_view line) {
  // Callers first match a key that ends in "=", so one is present here. "Model=A=B" gives "A".
  const std::size_t eq = line.find('=');
  std::string_view rest = line.substr(eq + 1);
  rest = rest.substr(0, rest.find('='));
  return std::string(util::trim_unicode_whitespace(rest));
}

std::optional<std::uint64_t> number_of(std::string_view line) { return util::parse_u64(value_of(line)); }

Device make(std::string name, DeviceType type, DeviceCapabilities caps) {
  Device d(std::move(name), type);
  d.set_capabilities(std::move(caps));
  return d;
}

}  // namespace

std::vector<ProbedDevice> parse_cpu_output(std::string_view output) {
  std::int32_t processors = 0;
  std::uint64_t cores = 0, threads = 0;
  // Totals run over all processors and make one device: two with 8 cores and 16 threads each
  // become "CPU-16-cores-32-threads". An unreadable count adds nothing.
  for (const auto& line : split_lines(output)) {
    if (has_key(line, "Name=")) {
      ++processors;
    } else if (has_key(line, "NumberOfCores=")) {
      if (auto n = number_of(line)) cores += *n;
    } else if (has_key(line, "NumberOfLogicalProcessors=")) {
      if (auto n = number_of(line)) threads += *n;
    }
  }
  std::vector<ProbedDevice> out;
  if (processors > 0) {
    DeviceCapabilities caps;
    caps.compute_units = cores;
    caps.memory_gb = 0.0;
    out.push_back({make("CPU-" + std::to_string(cores) + "-cores-" + std::to_string(threads) + "-threads",
                        DeviceType::CPU, std::move(caps)),
                   "System Hardware"});
  }
  return out;
}

std::vector<ProbedDevice> parse_gpu_output(std::string_view output) {
  std::vector<ProbedDevice> out;
  std::uint64_t line_number = 0;
  for (const auto& line : split_lines(output)) {
    // Counts skipped lines too, so the number in a name is the line's place in the output, not a
    // count of the cards found.
    ++line_number;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string name(util::trim_unicode_whitespace(std::string_view(line).substr(0, comma)));
    std::string_view second = std::string_view(line).substr(comma + 1);
    // Only the field between the first and second comma is the memory; "X, 24576 MiB" leaves
    // "24576", which becomes 24 GB.
    second = second.substr(0, second.find(','));
    std::string memory(util::trim_unicode_whitespace(second));
    for (std::size_t at; (at = memory.find(" MiB")) != std::string::npos;) memory.erase(at, 4);
    DeviceCapabilities caps;
    caps.compute_units = 1000;
    // "59e1615" reads as infinity and "-8" as a negative size: neither is an
    // amount of memory, so they count as unreadable.
    const double mib = util::parse_f64(memory).value_or(0.0);
    caps.memory_gb = std::isfinite(mib) && mib >= 0 ? mib / 1024.0 : 0.0;
    out.push_back({make("GPU-" + std::to_string(line_number) + "-" + name, DeviceType::GPU, std::move(caps)),
                   "NVIDIA GPU"});
  }
  return out;
}

std::vector<ProbedDevice> parse_memory_output(std::string_view output) {
  std::int32_t modules = 0;
  double total_gib = 0;
  for (const auto& line : split_lines(output)) {
    if (!has_key(line, "Capacity=")) continue;
    if (auto n = number_of(line)) {
      // Converted before adding, so the sum cannot wrap at 64 bits as a byte total could.
      // 17179869184 bytes add 16.
      total_gib += static_cast<double>(*n) * 0x1.0p-30;
      ++modules;
    }
  }
  std::vector<ProbedDevice> out;
  if (modules > 0) {
    const double rounded = std::round(total_gib);
    // Clamped before the cast, because converting a double outside the target's range is
    // undefined. Only the name is rounded: 15.6 is shown as 16 while memory_gb keeps 15.6.
    const std::uint64_t shown = rounded >= 4294967295.0 ? 4294967295u : rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0;
    DeviceCapabilities caps;
    caps.memory_gb = total_gib;
    caps.bandwidth_gbps = 25.6;
    out.push_back({make("Memory-" + std::to_string(shown) + "GB-total", DeviceType::Memory, std::move(caps)),
                   "System Memory"});
  }
  return out;
}

std::vector<ProbedDevice> parse_disk_output(std::string_view output) {
  const auto lines = split_lines(output);
  std::vector<ProbedDevice> out;
  std::int32_t ordinal = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!has_key(lines[i], "Model=")) continue;
    const std::string model = value_of(lines[i]);
    // Raised before the size is checked, so a disk that is skipped still uses up its number and
    // later disks keep their names, which register_probed matches on.
    ++ordinal;
    // The size counts only on the line directly after the model; with anything between them, even
    // an empty line, the disk is skipped.
    if (i + 1 >= lines.size() || !has_key(lines[i + 1], "Size=")) continue;
    auto size = number_of(lines[i + 1]);
    if (!size) continue;
    DeviceCapabilities caps;
    caps.storage_gb = static_cast<double>(*size) / 1073741824.0;
    caps.bandwidth_gbps = 6.0;
    out.push_back({make("Storage-" + std::to_string(ordinal) + "-" + model, DeviceType::Storage, std::move(caps)),
                   "System Storage"});
  }
  return out;
}

std::vector<ProbedDevice> parse_network_output(std::string_view output) {
  const auto lines = split_lines(output);
  std::vector<ProbedDevice> out;
  std::int32_t ordinal = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!has_key(lines[i], "Name=")) continue;
    const std::string name = value_of(lines[i]);
    ++ordinal;
    // An adapter's speed is read from its own block only: the search stops at
    // the next adapter instead of borrowing that one's speed.
    std::optional<std::uint64_t> speed;
    for (std::size_t j = i + 1; j < lines.size() && !has_key(lines[j], "Name="); ++j) {
      if (has_key(lines[j], "Speed=")) {
        speed = number_of(lines[j]);
        // The first speed line settles it, even when its number is unreadable; the adapter is then
        // skipped.
        break;
      }
    }
    if (!speed) continue;
    DeviceCapabilities caps;
    // Bits per second to decimal gigabits, 1000000000 giving 1.0, unlike the memory and disk sizes
    // above, which are scaled by powers of two.
    caps.bandwidth_gbps = static_cast<double>(*speed) / 1000000000.0;
    out.push_back({make("Network-" + std::to_string(ordinal) + "-" + name, DeviceType::Network, std::move(caps)),
                   "System Network"});
  }
  return out;
}

namespace {

struct Step {
  std::vector<std::string> argv;
  std::vector<ProbedDevice> (*parse)(std::string_view);
  const char* failure;  // nullptr: a missing tool skips the step
};

// Registers a probed device, refreshing one of the same type and name.
void register_probed(DeviceController& controller, ProbedDevice probed) {
  if (auto handle = controller.find_named(probed.device.device_type(), probed.device.name())) {
    // One write guard covers the three changes, so they appear together to others who take the
    // lock.
    auto dev = handle->write();
    dev->set_capabilities(probed.device.capabilities());
    dev->set_location(std::move(probed.location));
    dev->set_status(DeviceStatus::Available, controller.environment().now());
    return;
  }
  controller.add_device(std::move(probed.device), std::move(probed.location));
}

}  // namespace

Status discover_system_devices(DeviceController& controller, const DeviceControlConfig&) {
  const Step steps[] = {
      {{"wmic", "cpu", "get", "Name,NumberOfCores,NumberOfLogicalProcessors", "/format:list"}, &parse_cpu_output,
       "Failed to query CPU info: "},
      {{"nvidia-smi", "--query-gpu=name,memory.total", "--format=csv,noheader"}, &parse_gpu_output, nullptr},
      {{"wmic", "memorychip", "get", "Capacity,Speed", "/format:list"}, &parse_memory_output,
       "Failed to query memory info: "},
      {{"wmic", "diskdrive", "get", "Model,Size", "/format:list"}, &parse_disk_output, "Failed to query disk info: "},
      {{"wmic", "nic", "where", "NetEnabled=true", "get", "Name,Speed", "/format:list"}, &parse_network_output,
       "Failed to query network info: "},
  };
  // Steady time, so a change of the wall clock neither stretches nor cuts the probe.
  const auto deadline = std::chrono::steady_clock::now() + controller.environment().probe_deadline;
  for (const auto& step : steps) {
    clients::ProcessOptions limits = controller.environment().tools;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Running out of time is no error: devices found so far stay registered and the probe reports
    // success.
    if (left.count() <= 0) break;
    // With 3 s left, a tool allowed 10 s gets 3 s. The limits are copied afresh for each step, so
    // the cut does not carry over.
    limits.timeout = std::min(limits.timeout, left);
    auto ran = clients::run_process(step.argv, limits);
    if (!ran) {
      if (!step.failure) continue;
      // Devices registered by earlier steps stay in the controller when this ends the probe.
      return fail(Error::device(step.failure + ran.error().text()));
    }
    // The output of a tool that failed, was cut off or overran is not trusted.
    if (!ran->succeeded()) continue;
    for (auto& probed : step.parse(ran->output)) register_probed(controller, std::move(probed));
  }
  return {};
}

}  // namespace zorv::device

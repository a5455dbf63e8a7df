// Where system figures come from: the host's processors, memory, disks and
// network interfaces.
//
// `SystemInfoSource` is the seam the collector reads through; tests give it a
// fake. `LinuxSystemInfo` reads /proc and statvfs. The lists of processors,
// disks and interfaces are taken once, at construction; `refresh` renews the
// figures of the listed items and never adds or removes one. A source is used
// by one caller at a time (the collector serialises access).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorv::observability {

struct CpuUsage {
  float total_percent = 0.0f;         // all processors together, 0..100
  std::vector<float> per_core_percent;  // one per logical processor
};

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_used_bytes = 0;
};

struct DiskSpace {
  std::string mount_point;
  std::uint64_t capacity_bytes = 0;
  std::uint64_t available_bytes = 0;
};

struct InterfaceCounters {
  std::string name;
  std::uint64_t received_bytes = 0;
  std::uint64_t transmitted_bytes = 0;
  std::uint64_t received_packets = 0;
  std::uint64_t transmitted_packets = 0;
};

class SystemInfoSource {
 public:
  virtual ~SystemInfoSource() = default;
  // Renews every figure at once. A figure that cannot be read keeps its last value.
  virtual void refresh() = 0;
  // Processor usage over the interval between the two latest refreshes.
  virtual CpuUsage cpu_usage() const = 0;
  virtual MemoryFigures memory() const = 0;
  // The disks listed at construction, in mount order.
  virtual std::vector<DiskSpace> disks() const = 0;
  // Cumulative counters of the interfaces listed at construction.
  virtual std::vector<InterfaceCounters> interfaces() const = 0;
};

// Reads /proc/stat, /proc/meminfo, /proc/self/mounts (with statvfs) and
// /proc/net/dev. Disks are the mounted block-device filesystems (and an
// overlay root), one per mount point, without zero-capacity ones. Constructed
// with all figures filled in. Never fails: unreadable figures stay 0.
std::unique_ptr<SystemInfoSource> make_linux_system_info();

}  // namespace zorv::observability

// Snapshots of the host's processor, memory, disk and network figures.
//
// `SystemMetricsCollector` owns a `SystemInfoSource` and, between snapshots,
// the previous network totals and the monotonic instant they were taken, so a
// snapshot carries per-second network rates. It keeps nothing else and writes
// nothing. One caller at a time (the Python class gives exclusive access).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorv/observability/system_info.h"

namespace zorv::util {
class Clock;
}

namespace zorv::observability {

struct CpuMetrics {
  double total_usage_percent = 0.0;
  std::vector<double> per_core_usage;
  std::uint64_t context_switches = 0;  // not measured: always 0
  std::uint64_t interrupts = 0;        // not measured: always 0
};

struct MemoryMetrics {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  double usage_percent = 0.0;
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_used_bytes = 0;
  std::uint64_t swap_free_bytes = 0;
  double swap_usage_percent = 0.0;
};

// The first listed disk only; all zero when no disk is listed.
struct DiskMetrics {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  double usage_percent = 0.0;
  std::uint64_t read_bytes = 0;   // not measured: always 0
  std::uint64_t write_bytes = 0;  // not measured: always 0
  std::uint64_t read_count = 0;   // not measured: always 0
  std::uint64_t write_count = 0;  // not measured: always 0
};

// Sums over every listed interface; rates per second since the previous sample.
struct NetworkMetrics {
  std::uint64_t total_received_bytes = 0;
  std::uint64_t total_transmitted_bytes = 0;
  std::uint64_t received_bytes_per_sec = 0;
  std::uint64_t transmitted_bytes_per_sec = 0;
  std::uint64_t total_received_packets = 0;
  std::uint64_t total_transmitted_packets = 0;
  std::uint64_t received_packets_per_sec = 0;
  std::uint64_t transmitted_packets_per_sec = 0;
};

struct SystemMetrics {
  CpuMetrics cpu;
  MemoryMetrics memory;
  DiskMetrics disk;
  NetworkMetrics network;
  std::uint64_t timestamp = 0;  // Unix milliseconds
};

class SystemMetricsCollector {
 public:
  // Reads the host through /proc and statvfs, with the system clock.
  SystemMetricsCollector();
  // Reads through `source`; `clock` must outlive the collector. Refreshes once
  // and takes the first network sample (no rates). Never fails.
  SystemMetricsCollector(std::unique_ptr<SystemInfoSource> source, const util::Clock& clock);

  // Renews every figure; leaves the previous network sample alone.
  void refresh();

  // Renews every figure and returns a snapshot; the network rates divide the
  // increase since the previous sample by the elapsed seconds (at least 1). A
  // total that went backwards (a reset counter) gives a rate of 0. Never fails.
  SystemMetrics collect();

 private:
  struct NetworkTotals {
    std::uint64_t received_bytes = 0, transmitted_bytes = 0;
    std::uint64_t received_packets = 0, transmitted_packets = 0;
  };
  NetworkTotals network_totals() const;

  std::unique_ptr<SystemInfoSource> system_;
  const util::Clock* clock_;
  std::chrono::steady_clock::time_point last_sample_time_;
  NetworkTotals last_;
};

}  // namespace zorv::observability

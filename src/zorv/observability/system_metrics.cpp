/*
 * Combines the readings of a SystemInfoSource into one snapshot, deriving used amounts,
 * percentages and per-second network rates. The constructor takes a first network sample, and each
 * collect measures against the last sample and then replaces it. Processor usage instead spans the
 * source's two latest refreshes, so a call to refresh shortens the interval that the next collect
 * reports for processors but not the one for network rates.
 */
#include "zorv/observability/system_metrics.h"

#include "zorv/util/clock.h"

namespace zorv::observability {

namespace {

// A counter that went backwards (an interface reset) reads as no traffic.
std::uint64_t rate(std::uint64_t current, std::uint64_t previous, double divisor) {
  // The test also keeps the unsigned subtraction below from wrapping.
  if (current <= previous) return 0;
  // The fraction is cut off: an increase of 5 over 2 seconds gives 2.
  return static_cast<std::uint64_t>(static_cast<double>(current - previous) / divisor);
}

}  // namespace

SystemMetricsCollector::SystemMetricsCollector()
    : SystemMetricsCollector(make_linux_system_info(), util::system_clock_source()) {}

SystemMetricsCollector::SystemMetricsCollector(std::unique_ptr<SystemInfoSource> source,
                                               const util::Clock& clock)
    : system_(std::move(source)), clock_(&clock) {
  system_->refresh();
  // Without this first sample, the first collect would report the interfaces' whole accumulated
  // counts as recent traffic.
  last_ = network_totals();
  last_sample_time_ = clock_->monotonic();
}

void SystemMetricsCollector::refresh() { system_->refresh(); }

SystemMetricsCollector::NetworkTotals SystemMetricsCollector::network_totals() const {
  NetworkTotals t;
  for (const InterfaceCounters& c : system_->interfaces()) {
    t.received_bytes += c.received_bytes;
    t.transmitted_bytes += c.transmitted_bytes;
    t.received_packets += c.received_packets;
    t.transmitted_packets += c.transmitted_packets;
  }
  return t;
}

SystemMetrics SystemMetricsCollector::collect() {
  // Must come first: the getters and network_totals below return stored figures and do not read
  // the host themselves.
  system_->refresh();
  SystemMetrics m;

  const CpuUsage cpu = system_->cpu_usage();
  m.cpu.total_usage_percent = static_cast<double>(cpu.total_percent);
  m.cpu.per_core_usage.reserve(cpu.per_core_percent.size());
  for (float f : cpu.per_core_percent) m.cpu.per_core_usage.push_back(static_cast<double>(f));

  const std::vector<DiskSpace> disks = system_->disks();
  if (!disks.empty()) {
    const DiskSpace& d = disks.front();
    m.disk.total_bytes = d.capacity_bytes;
    m.disk.free_bytes = d.available_bytes;
    m.disk.used_bytes = d.capacity_bytes >= d.available_bytes ? d.capacity_bytes - d.available_bytes : 0;
    m.disk.usage_percent =
        static_cast<double>(m.disk.used_bytes) / static_cast<double>(m.disk.total_bytes) * 100.0;
  }

  const MemoryFigures mem = system_->memory();
  m.memory.total_bytes = mem.total_bytes;
  m.memory.free_bytes = mem.available_bytes;
  // Used is what is not available, so with the Linux source, cache the kernel can reclaim counts
  // as free.
  m.memory.used_bytes = mem.total_bytes >= mem.available_bytes ? mem.total_bytes - mem.available_bytes : 0;
  m.memory.usage_percent =
      static_cast<double>(m.memory.used_bytes) / static_cast<double>(m.memory.total_bytes) * 100.0;
  m.memory.swap_total_bytes = mem.swap_total_bytes;
  m.memory.swap_used_bytes = mem.swap_used_bytes;
  m.memory.swap_free_bytes =
      mem.swap_total_bytes >= mem.swap_used_bytes ? mem.swap_total_bytes - mem.swap_used_bytes : 0;
  // A host without swap has a total of 0 and reports 0.0 instead of dividing by it.
  m.memory.swap_usage_percent =
      mem.swap_total_bytes != 0
          ? static_cast<double>(mem.swap_used_bytes) / static_cast<double>(mem.swap_total_bytes) * 100.0
          : 0.0;

  const NetworkTotals now_totals = network_totals();
  const std::chrono::steady_clock::time_point now = clock_->monotonic();
  const std::chrono::nanoseconds elapsed =
      now > last_sample_time_ ? std::chrono::nanoseconds(now - last_sample_time_) : std::chrono::nanoseconds(0);
  const double elapsed_secs = std::chrono::duration<double>(elapsed).count();
  // The floor of one second keeps close samples from inflating rates: 1000 more bytes after 0.25 s
  // reads as 1000 per second, not 4000.
  const double divisor = elapsed_secs > 1.0 ? elapsed_secs : 1.0;
  m.network.total_received_bytes = now_totals.received_bytes;
  m.network.total_transmitted_bytes = now_totals.transmitted_bytes;
  m.network.total_received_packets = now_totals.received_packets;
  m.network.total_transmitted_packets = now_totals.transmitted_packets;
  m.network.received_bytes_per_sec = rate(now_totals.received_bytes, last_.received_bytes, divisor);
  m.network.transmitted_bytes_per_sec = rate(now_totals.transmitted_bytes, last_.transmitted_bytes, divisor);
  m.network.received_packets_per_sec = rate(now_totals.received_packets, last_.received_packets, divisor);
  m.network.transmitted_packets_per_sec =
      rate(now_totals.transmitted_packets, last_.transmitted_packets, divisor);
  // Totals and time move together, and after the rates are computed, so the next interval starts
  // exactly where this one ended.
  last_ = now_totals;
  last_sample_time_ = now;

  const std::int64_t ms = util::unix_millis(clock_->wall());
  // A wall clock before 1970 gives a negative value, which the unsigned cast would turn into a
  // huge one.
  m.timestamp = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  return m;
}

}  // namespace zorv::observability

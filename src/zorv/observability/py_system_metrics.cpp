// Python classes of the host figures: the collector, the snapshot and its
// four read-only records.
#include "zorv/observability/system_metrics.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using namespace observability;

// The constructor takes no arguments, so Python code cannot choose the source the figures are read
// from.
ClassSpec build_collector() {
  return ClassBuilder<SystemMetricsCollector>("ZORVSystemMetricsCollector",
                                              "ZORVSystemMetricsCollector()\n--\n\nSystem metrics collector.")
      .constructor<[] { return SystemMetricsCollector(); }>()
      .method<&SystemMetricsCollector::collect>("collect($self)\n--\n\nCollects a new snapshot of the host's figures.")
      .method<&SystemMetricsCollector::refresh>("refresh($self)\n--\n\nRefreshes the host's figures.")
      .build();
}

// These accessors return copies, so a record stays valid and unchanged after its snapshot is gone.
// The cost is a fresh copy per call, per-core list included; code reading several fields should
// keep the record in a variable instead of calling cpu() for each one.
CpuMetrics cpu(const SystemMetrics& s) { return s.cpu; }
MemoryMetrics memory(const SystemMetrics& s) { return s.memory; }
DiskMetrics disk(const SystemMetrics& s) { return s.disk; }
NetworkMetrics network(const SystemMetrics& s) { return s.network; }
// Python's time.time() counts seconds, so divide by 1000 before comparing: 1500 ms here
// corresponds to 1.5 there.
std::uint64_t timestamp(const SystemMetrics& s) { return s.timestamp; }

// The parts of a snapshot are methods while the figures inside each part are attributes, so Python
// writes snapshot.memory().used_bytes, with parentheses after the first name only.
ClassSpec build_snapshot() {
  return ClassBuilder<SystemMetrics>("ZORVSystemMetrics", "System metrics snapshot.")
      .method<&cpu>("cpu($self)\n--\n\nProcessor figures.")
      .method<&memory>("memory($self)\n--\n\nMemory figures.")
      .method<&disk>("disk($self)\n--\n\nDisk figures.")
      .method<&network>("network($self)\n--\n\nNetwork figures.")
      .method<&timestamp>("timestamp($self)\n--\n\nTime of the snapshot in milliseconds since the Unix epoch.")
      .build();
}

// Fields are bound by member pointer, so the attribute name is a separate string that does not
// follow a rename of the C++ member. Changing the string changes what Python scripts must write.
ClassSpec build_cpu() {
  return ClassBuilder<CpuMetrics>("ZORVCPUMetrics", "CPU metrics.")
      .field<&CpuMetrics::total_usage_percent>("total_usage_percent", "Total CPU usage percentage")
      .field<&CpuMetrics::per_core_usage>("per_core_usage", "Per-core CPU usage percentages")
      .field<&CpuMetrics::context_switches>("context_switches", "Number of context switches (platform dependent)")
      .field<&CpuMetrics::interrupts>("interrupts", "Number of interrupts (platform dependent)")
      .build();
}

// The percentages are fields of their own, read as stored and not worked out here from the byte
// counts. Memory and swap are kept apart: usage_percent says nothing about swap, which has
// swap_usage_percent.
ClassSpec build_memory() {
  return ClassBuilder<MemoryMetrics>("ZORVMemoryMetrics", "Memory metrics.")
      .field<&MemoryMetrics::total_bytes>("total_bytes", "Total memory in bytes")
      .field<&MemoryMetrics::used_bytes>("used_bytes", "Used memory in bytes")
      .field<&MemoryMetrics::free_bytes>("free_bytes", "Free memory in bytes")
      .field<&MemoryMetrics::usage_percent>("usage_percent", "Memory usage percentage")
      .field<&MemoryMetrics::swap_total_bytes>("swap_total_bytes", "Total swap memory in bytes")
      .field<&MemoryMetrics::swap_used_bytes>("swap_used_bytes", "Used swap memory in bytes")
      .field<&MemoryMetrics::swap_free_bytes>("swap_free_bytes", "Free swap memory in bytes")
      .field<&MemoryMetrics::swap_usage_percent>("swap_usage_percent", "Swap usage percentage")
      .build();
}

// Reads and writes are offered as totals, without the per-second fields the network record has. A
// caller who wants a rate takes two snapshots and divides the differences: 1,000,000 bytes at
// timestamp 1000 and 3,000,000 at timestamp 3000 make 2,000,000 bytes in 2 s, or 1,000,000 bytes
// per second. The totals are platform dependent, so such a rate is too.
ClassSpec build_disk() {
  return ClassBuilder<DiskMetrics>("ZORVDiskMetrics", "Disk metrics.")
      .field<&DiskMetrics::total_bytes>("total_bytes", "Total disk space in bytes")
      .field<&DiskMetrics::used_bytes>("used_bytes", "Used disk space in bytes")
      .field<&DiskMetrics::free_bytes>("free_bytes", "Free disk space in bytes")
      .field<&DiskMetrics::usage_percent>("usage_percent", "Disk usage percentage")
      .field<&DiskMetrics::read_bytes>("read_bytes", "Total bytes read (platform dependent)")
      .field<&DiskMetrics::write_bytes>("write_bytes", "Total bytes written (platform dependent)")
      .field<&DiskMetrics::read_count>("read_count", "Total read operations (platform dependent)")
      .field<&DiskMetrics::write_count>("write_count", "Total write operations (platform dependent)")
      .build();
}

// Totals and per-second rates stand side by side for both bytes and packets. The names differ in a
// single suffix or prefix, so check that each string matches its member pointer: a mismatch
// between two fields of the same type would compile and report the wrong figure.
ClassSpec build_network() {
  return ClassBuilder<NetworkMetrics>("ZORVNetworkMetrics", "Network metrics.")
      .field<&NetworkMetrics::total_received_bytes>("total_received_bytes", "Total bytes received")
      .field<&NetworkMetrics::total_transmitted_bytes>("total_transmitted_bytes", "Total bytes transmitted")
      .field<&NetworkMetrics::received_bytes_per_sec>("received_bytes_per_sec", "Bytes received per second")
      .field<&NetworkMetrics::transmitted_bytes_per_sec>("transmitted_bytes_per_sec", "Bytes transmitted per second")
      .field<&NetworkMetrics::total_received_packets>("total_received_packets", "Total packets received")
      .field<&NetworkMetrics::total_transmitted_packets>("total_transmitted_packets", "Total packets transmitted")
      .field<&NetworkMetrics::received_packets_per_sec>("received_packets_per_sec", "Packets received per second")
      .field<&NetworkMetrics::transmitted_packets_per_sec>("transmitted_packets_per_sec",
                                                           "Packets transmitted per second")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The four record types need registrations of their own because the snapshot's methods return them
// as separate objects. A new part of the snapshot therefore takes three additions: an accessor, a
// builder and a line here.
ZORV_PY_CLASS(zorv::observability::SystemMetricsCollector, "ZORVSystemMetricsCollector", zorv::py::build_collector)
ZORV_PY_CLASS(zorv::observability::SystemMetrics, "ZORVSystemMetrics", zorv::py::build_snapshot)
ZORV_PY_CLASS(zorv::observability::CpuMetrics, "ZORVCPUMetrics", zorv::py::build_cpu)
ZORV_PY_CLASS(zorv::observability::MemoryMetrics, "ZORVMemoryMetrics", zorv::py::build_memory)
ZORV_PY_CLASS(zorv::observability::DiskMetrics, "ZORVDiskMetrics", zorv::py::build_disk)
ZORV_PY_CLASS(zorv::observability::NetworkMetrics, "ZORVNetworkMetrics", zorv::py::build_network)

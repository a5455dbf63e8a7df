/*
 * Checks the collector that turns raw system figures into metrics. Most tests give it a fake
 * source and a hand-moved clock, both owned by the fixture, so totals, percentages and rates can
 * be compared with exact numbers. Building a collector takes the first sample, and a later
 * collect() refreshes the source and derives the network rates from the change since the previous
 * sample. The last tests read the real Linux source instead and compare it with psutil, with a
 * tolerance for figures that keep moving.
 */
#include "zorv/observability/system_metrics.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "run_command.h"
#include "support/servers.h"
#include "zorv/util/clock.h"

namespace zorv::observability {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Figures the test sets; `refresh` counts the calls.
struct FakeFigures {
  // 33.3 has no exact binary form, so the single-precision value differs visibly from the double
  // 33.3; 10.0 is exact in both.
  CpuUsage cpu{33.3f, {10.0f, 33.3f}};
  // The order is total, available, swap total, swap used. The default has no swap.
  MemoryFigures memory{8000, 2000, 0, 0};
  std::vector<DiskSpace> disks;
  // After the name come received bytes, transmitted bytes, received packets and transmitted
  // packets.
  std::vector<InterfaceCounters> interfaces{{"lo", 100, 200, 10, 20}, {"eth0", 1000, 2000, 100, 200}};
  int refreshes = 0;
};

// Answers from figures held by the test. It keeps a reference, not a copy, so a test can change
// the figures after the collector has taken ownership of the source; the figures must outlive the
// collector.
class FakeSource final : public SystemInfoSource {
 public:
  explicit FakeSource(FakeFigures& f) : f_(f) {}
  void refresh() override { ++f_.refreshes; }
  CpuUsage cpu_usage() const override { return f_.cpu; }
  MemoryFigures memory() const override { return f_.memory; }
  std::vector<DiskSpace> disks() const override { return f_.disks; }
  std::vector<InterfaceCounters> interfaces() const override { return f_.interfaces; }

 private:
  FakeFigures& f_;
};

// Both the figures and the clock are fixture members, so they outlive any collector a test body
// makes with make(). Figures meant for the first sample must be set before make() is called.
struct CollectorTest : ::testing::Test {
  FakeFigures figures;
  util::ManualClock clock{system_clock::time_point(milliseconds(1'767'225'600'250))};
  SystemMetricsCollector make() { return SystemMetricsCollector(std::make_unique<FakeSource>(figures), clock); }
};

// The constructor, refresh() and collect() each refresh the source exactly once, which gives the
// counts 1, 2 and 3.
TEST_F(CollectorTest, ConstructionRefreshesOnce) {
  auto c = make();
  EXPECT_EQ(figures.refreshes, 1);
  c.refresh();
  EXPECT_EQ(figures.refreshes, 2);
  c.collect();
  EXPECT_EQ(figures.refreshes, 3);
}

// The expected value is 33.3f converted to double without rounding. Exact comparison would fail if
// the collector rounded the figure or recomputed it in double precision.
TEST_F(CollectorTest, ProcessorFiguresAreWidenedFromSinglePrecision) {
  const SystemMetrics m = make().collect();
  EXPECT_EQ(m.cpu.total_usage_percent, 33.29999923706055);
  EXPECT_EQ(m.cpu.per_core_usage, (std::vector<double>{10.0, 33.29999923706055}));
  EXPECT_EQ(m.cpu.context_switches, 0u);
  EXPECT_EQ(m.cpu.interrupts, 0u);
}

// The clock stands 250 ms past a whole second, so a timestamp cut to seconds would not match.
TEST_F(CollectorTest, TimestampIsInMilliseconds) { EXPECT_EQ(make().collect().timestamp, 1'767'225'600'250u); }

// With no disk the percentage is a plain 0.0, unlike a disk of zero capacity, which gives NaN.
TEST_F(CollectorTest, NoDiskGivesZeros) {
  const DiskMetrics d = make().collect().disk;
  for (std::uint64_t v : {d.total_bytes, d.used_bytes, d.free_bytes, d.read_bytes, d.write_bytes, d.read_count,
                          d.write_count})
    EXPECT_EQ(v, 0u);
  EXPECT_EQ(d.usage_percent, 0.0);
}

// Used space is capacity minus free space: 1000 - 250 = 750, or 75%. Adding in the full second
// disk would change every one of these figures.
TEST_F(CollectorTest, OnlyTheFirstDiskCounts) {
  figures.disks = {{"/", 1000, 250}, {"/data", 5000, 5000}};
  const DiskMetrics d = make().collect().disk;
  EXPECT_EQ(d.total_bytes, 1000u);
  EXPECT_EQ(d.free_bytes, 250u);
  EXPECT_EQ(d.used_bytes, 750u);
  EXPECT_EQ(d.usage_percent, 75.0);
  EXPECT_EQ(d.read_bytes + d.write_bytes + d.read_count + d.write_count, 0u);
}

// A total of zero makes the percentage 0.0 / 0.0, which is NaN. NaN is unequal to itself, so the
// check needs isnan rather than EXPECT_EQ.
TEST_F(CollectorTest, ZeroCapacityIsNotGuarded) {
  figures.disks = {{"/", 0, 0}};
  figures.memory = {0, 0, 0, 0};
  const SystemMetrics m = make().collect();
  EXPECT_TRUE(std::isnan(m.disk.usage_percent));
  EXPECT_TRUE(std::isnan(m.memory.usage_percent));
}

// Memory is given as available and swap as used, so the missing half is derived in opposite
// directions: 8000 - 2000 = 6000 used memory, but 4000 - 1000 = 3000 free swap.
TEST_F(CollectorTest, MemoryAndSwap) {
  figures.memory = {8000, 2000, 4000, 1000};
  const MemoryMetrics m = make().collect().memory;
  EXPECT_EQ(m.total_bytes, 8000u);
  EXPECT_EQ(m.free_bytes, 2000u);
  EXPECT_EQ(m.used_bytes, 6000u);
  EXPECT_EQ(m.usage_percent, 75.0);
  EXPECT_EQ(m.swap_total_bytes, 4000u);
  EXPECT_EQ(m.swap_used_bytes, 1000u);
  EXPECT_EQ(m.swap_free_bytes, 3000u);
  EXPECT_EQ(m.swap_usage_percent, 25.0);
}

// The default figures have no swap. Unlike a zero memory total, this yields 0.0 and not NaN.
TEST_F(CollectorTest, ZeroSwap) {
  const MemoryMetrics m = make().collect().memory;
  EXPECT_EQ(m.swap_total_bytes, 0u);
  EXPECT_EQ(m.swap_free_bytes, 0u);
  EXPECT_EQ(m.swap_usage_percent, 0.0);
}

// The loopback interface counts too: 100 + 1000 = 1100 received bytes.
TEST_F(CollectorTest, NetworkTotalsAreSummedOverInterfaces) {
  const NetworkMetrics n = make().collect().network;
  EXPECT_EQ(n.total_received_bytes, 1100u);
  EXPECT_EQ(n.total_transmitted_bytes, 2200u);
  EXPECT_EQ(n.total_received_packets, 110u);
  EXPECT_EQ(n.total_transmitted_packets, 220u);
  // Nothing moved since construction.
  EXPECT_EQ(n.received_bytes_per_sec + n.transmitted_bytes_per_sec + n.received_packets_per_sec +
                n.transmitted_packets_per_sec,
            0u);
}

// (seconds between samples, bytes more received) -> received bytes per second
TEST_F(CollectorTest, RateDivisorIsTheElapsedTimeButAtLeastOneSecond) {
  struct Row {
    std::int64_t elapsed_ms;
    std::uint64_t more;
    std::uint64_t rate;
  };
  // 5,000,000 bytes over 10 s give 500,000. Gaps of 200 ms and 0 ms are divided by one second, so
  // 700 stays 700. Fractions of a second count above that: 700 / 1.5 is 466.67, cut to 466, and 3
  // / 4 is cut to 0.
  for (Row row : {Row{10'000, 5'000'000, 500'000}, Row{200, 700, 700}, Row{0, 700, 700},
                  Row{1'000, 700, 700}, Row{1'500, 700, 466}, Row{4'000, 3, 0}}) {
    SCOPED_TRACE(row.elapsed_ms);
    // Construction takes the baseline sample, so the counters must be back at zero before make()
    // in each row.
    figures.interfaces = {{"eth0", 0, 0, 0, 0}};
    auto c = make();
    clock.advance(milliseconds(row.elapsed_ms));
    // The transmit counters grow twice as fast, so a receive rate taken from the wrong column
    // would miss its expected value.
    figures.interfaces = {{"eth0", row.more, 2 * row.more, row.more, 2 * row.more}};
    const NetworkMetrics n = c.collect().network;
    EXPECT_EQ(n.received_bytes_per_sec, row.rate);
    EXPECT_EQ(n.received_packets_per_sec, row.rate);
  }
}

// The first rate is (2100 - 1100) / 4 = 250. Had refresh() started a new sample, collect() would
// have seen no growth, as the counters already stood at 2100. The second is measured from the
// first collect(): (2500 - 2100) / 2 = 200.
TEST_F(CollectorTest, EachCollectStartsANewSampleButRefreshDoesNot) {
  auto c = make();
  // 1100 bytes at construction; 1000 more over 4 s with a refresh halfway.
  figures.interfaces = {{"eth0", 2100, 2000, 100, 200}};
  clock.advance(seconds(2));
  c.refresh();
  clock.advance(seconds(2));
  EXPECT_EQ(c.collect().network.received_bytes_per_sec, 250u);
  figures.interfaces = {{"eth0", 2500, 2000, 100, 200}};
  clock.advance(seconds(2));
  EXPECT_EQ(c.collect().network.received_bytes_per_sec, 200u);
}

// The received total falls from 1100 to 5. A plain unsigned subtraction would wrap to a huge rate,
// so a drop has to count as zero.
TEST_F(CollectorTest, CountersThatWentBackwardsGiveZero) {
  auto c = make();
  figures.interfaces = {{"eth0", 5, 6, 7, 8}};  // a reset interface
  clock.advance(seconds(3));
  const NetworkMetrics n = c.collect().network;
  EXPECT_EQ(n.total_received_bytes, 5u);
  EXPECT_EQ(n.received_bytes_per_sec, 0u);
  EXPECT_EQ(n.transmitted_bytes_per_sec, 0u);
  EXPECT_EQ(n.received_packets_per_sec, 0u);
  EXPECT_EQ(n.transmitted_packets_per_sec, 0u);
  // The reset totals are the new previous sample.
  figures.interfaces = {{"eth0", 35, 6, 7, 8}};
  clock.advance(seconds(3));
  // (35 - 5) / 3 = 10, measured from the total after the reset.
  EXPECT_EQ(c.collect().network.received_bytes_per_sec, 10u);
}

// Reads the text as alternating keys and unsigned numbers, so a value that is not a number ends
// the search. A missing key records a test failure and returns 0, letting the remaining checks
// run.
std::uint64_t field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string k;
  std::uint64_t v;
  while (in >> k >> v)
    if (k == key) return v;
  ADD_FAILURE() << key << " missing from: " << text;
  return 0;
}

// The real source against psutil at the same moment.
TEST(LinuxSystemInfo, AgreesWithPsutil) {
  SystemMetricsCollector c;
  const SystemMetrics m = c.collect();
  auto src = make_linux_system_info();
  const auto disks = src->disks();
  // The collector reports only the first disk, so psutil is asked about that disk's mount point.
  // Without disks the root serves merely to let the script run, and the disk checks below are
  // skipped.
  const std::string mount = disks.empty() ? "/" : disks.front().mount_point;
  const std::string script =
      "import psutil, sys\n"
      "vm = psutil.virtual_memory(); sw = psutil.swap_memory(); du = psutil.disk_usage(sys.argv[1])\n"
      "net = psutil.net_io_counters()\n"
      "print('mem_total', vm.total, 'mem_avail', vm.available, 'swap_total', sw.total,\n"
      "      'cpus', psutil.cpu_count(), 'disk_total', du.total, 'disk_free', du.free,\n"
      "      'rx', net.bytes_recv, 'tx', net.bytes_sent, 'rxp', net.packets_recv, 'txp', net.packets_sent)\n";
  const CommandResult r = run_command({"/usr/bin/python3", "-c", script, mount});
  // Only a missing Python module may skip the test, and in CI even that fails. Any other script
  // error reaches the assertion below.
  if (r.exit_code != 0 && r.output.find("No module named") != std::string::npos) {
    if (::zorv::testing::in_ci()) GTEST_FAIL() << r.output;
    GTEST_SKIP() << "psutil is not installed";
  }
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Accepts a difference within either bound: the relative one suits large figures, the absolute
  // one keeps small counters from failing on slight traffic. The subtraction is done in double
  // because an unsigned one would wrap when ours is smaller.
  const auto near = [](std::uint64_t ours, std::uint64_t theirs, double rel, std::uint64_t abs) {
    const double d = std::fabs(static_cast<double>(ours) - static_cast<double>(theirs));
    return d <= abs || d <= rel * static_cast<double>(theirs);
  };
  EXPECT_EQ(m.memory.total_bytes, field(r.output, "mem_total"));
  // The collector's free memory corresponds to psutil's available memory. It changes between the
  // two readings, whereas the totals must match exactly.
  EXPECT_TRUE(near(m.memory.free_bytes, field(r.output, "mem_avail"), 0.05, 64u << 20)) << r.output;
  EXPECT_EQ(m.memory.swap_total_bytes, field(r.output, "swap_total"));
  EXPECT_EQ(m.cpu.per_core_usage.size(), field(r.output, "cpus"));
  EXPECT_GE(m.cpu.total_usage_percent, 0.0);
  EXPECT_LE(m.cpu.total_usage_percent, 100.0);
  if (!disks.empty()) {
    EXPECT_EQ(m.disk.total_bytes, field(r.output, "disk_total"));
    EXPECT_TRUE(near(m.disk.free_bytes, field(r.output, "disk_free"), 0.01, 256u << 20)) << r.output;
  }
  EXPECT_TRUE(near(m.network.total_received_bytes, field(r.output, "rx"), 0.05, 1u << 20)) << r.output;
  EXPECT_TRUE(near(m.network.total_transmitted_bytes, field(r.output, "tx"), 0.05, 1u << 20)) << r.output;
  EXPECT_TRUE(near(m.network.total_received_packets, field(r.output, "rxp"), 0.05, 1000)) << r.output;
  EXPECT_TRUE(near(m.network.total_transmitted_packets, field(r.output, "txp"), 0.05, 1000)) << r.output;
  // Read after collect(), so the metric's timestamp cannot be later unless the system clock is set
  // back.
  const auto now_ms = static_cast<std::uint64_t>(util::unix_millis(system_clock::now()));
  EXPECT_LE(m.timestamp, now_ms);
  EXPECT_GT(m.timestamp, now_ms - 60'000);
}

// A first disk with zero capacity would turn the collector's usage percentage into NaN. disks()
// returns its vector by value, so the loop does not depend on the temporary source staying alive.
TEST(LinuxSystemInfo, ListsNoZeroCapacityFilesystem) {
  for (const DiskSpace& d : make_linux_system_info()->disks()) EXPECT_GT(d.capacity_bytes, 0u) << d.mount_point;
}

}  // namespace
}  // namespace zorv::observability

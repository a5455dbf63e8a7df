/*
 * Covers two layers of discovery. DeviceDiscovery gathers devices from providers and plugins and
 * can fall back to mock devices when they yield none; DeviceController::discover_devices()
 * registers what such a component returns, refreshes the devices it already knows and drops those
 * more than 300 seconds old. FixedProvider and FixedPlugin hand back canned lists, and env_at()
 * replaces the clock, the random source and the sleep, so runs are repeatable and do not wait. A
 * controller without a component queries the host's own tools, which the last test relies on.
 */
#include "zorv/device/discovery/discovery.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zorv/device/controller.h"

namespace zorv::device {
namespace {

using std::chrono::seconds;

// Gives the same answer at each call, so a device returned twice has the same id both times. The
// call counter shows how often discovery asked.
class FixedProvider : public DeviceProvider {
 public:
  FixedProvider(std::vector<DeviceType> types, bool available, std::vector<Device> devices, bool fails = false)
      : types_(std::move(types)), available_(available), devices_(std::move(devices)), fails_(fails) {}
  std::string name() const override { return "fixed"; }
  std::vector<DeviceType> supported_device_types() const override { return types_; }
  std::expected<std::vector<Device>, std::string> discover(const HostInfo&) override {
    // Counted before the failure check, so that a failing provider shows its calls too.
    ++calls;
    if (fails_) return std::unexpected("provider down");
    return devices_;
  }
  bool is_available(const HostInfo&) const override { return available_; }
  int calls = 0;

 private:
  std::vector<DeviceType> types_;
  bool available_;
  std::vector<Device> devices_;
  bool fails_;
};

class FixedPlugin : public DiscoveryPlugin {
 public:
  explicit FixedPlugin(std::vector<Device> d) : devices_(std::move(d)) {}
  std::expected<std::vector<Device>, std::string> discover(const HostInfo&) override { return devices_; }

 private:
  std::vector<Device> devices_;
};

// Chooses the kinds to scan through the parameters. Storage, GPU and sensors are on by default and
// have to be switched off by hand.
DiscoveryConfig only(bool cpu, bool memory, bool network, bool plugins, bool mock) {
  DiscoveryConfig c;
  c.scan_cpu = cpu, c.scan_memory = memory, c.scan_network = network, c.scan_plugins = plugins, c.mock_fallback = mock;
  c.scan_storage = c.scan_gpu = c.scan_sensors = false;
  return c;
}

std::vector<std::string> names(const std::vector<Device>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.name());
  return out;
}

TEST(DeviceDiscovery, AllSwitchesOff) {
  DiscoveryConfig off = only(false, false, false, false, false);
  DeviceDiscovery d(off, {});
  auto found = d.discover_devices();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  // A run counts even if it looks for nothing, while the provider scans count the kinds looked at,
  // none here.
  EXPECT_EQ(d.metrics().total_scans, 1u);
  EXPECT_EQ(d.metrics().last_provider_scans, 0u);
}

TEST(DeviceDiscovery, MockFallback) {
  // 17179869184 bytes is 16 * 2^30, which the mock's name shows as 16.00 GB.
  DeviceDiscovery d(only(true, true, true, false, true), {.cpu_count = 8, .total_memory_bytes = 17179869184ull});
  auto found = d.discover_devices();
  EXPECT_EQ(names(*found),
            (std::vector<std::string>{"Mock CPU (8 cores)", "Mock Memory (16.00 GB)", "Mock Loopback Interface"}));
  // One scan for each of the three kinds switched on, although no provider was added.
  EXPECT_EQ(d.metrics().last_provider_scans, 3u);
  EXPECT_EQ(*(*found)[0].capabilities().compute_units, 8u);
  EXPECT_EQ(*(*found)[2].capabilities().bandwidth_gbps, 1.0);
  EXPECT_EQ(d.known_devices().size(), 3u);

  // A plugin device means no mocks.
  DeviceDiscovery with_plugin(only(true, true, true, true, true), {});
  with_plugin.add_plugin("p", std::make_unique<FixedPlugin>(std::vector<Device>{Device("plugged", DeviceType::Sensor)}),
                         true);
  with_plugin.add_plugin("off", std::make_unique<FixedPlugin>(std::vector<Device>{Device("never", DeviceType::Sensor)}),
                         false);
  EXPECT_EQ(names(*with_plugin.discover_devices()), (std::vector<std::string>{"plugged"}));
  // The disabled plugin is not run, so it adds neither a scan nor a device.
  EXPECT_EQ(with_plugin.metrics().last_plugin_scans, 1u);
  EXPECT_EQ(with_plugin.plugin_status("p"), PluginStatus::Idle);
}

TEST(DeviceDiscovery, ProvidersInKindOrder) {
  DiscoveryConfig all;
  all.scan_plugins = all.mock_fallback = false;
  DeviceDiscovery d(all, {});
  auto multi = std::make_shared<FixedProvider>(std::vector<DeviceType>{DeviceType::GPU, DeviceType::CPU}, true,
                                               std::vector<Device>{Device("x", DeviceType::GPU)});
  auto unavailable = std::make_shared<FixedProvider>(std::vector<DeviceType>{DeviceType::CPU}, false,
                                                     std::vector<Device>{Device("no", DeviceType::CPU)});
  auto failing = std::make_shared<FixedProvider>(std::vector<DeviceType>{DeviceType::Memory}, true,
                                                 std::vector<Device>{}, true);
  d.add_provider(multi);
  d.add_provider(unavailable);
  d.add_provider(failing);
  auto found = d.discover_devices();
  // Both answers carry the same device x, so discovery does not merge its results by id.
  EXPECT_EQ(found->size(), 2u);  // asked once for CPU and once for GPU
  EXPECT_EQ(multi->calls, 2);
  EXPECT_EQ(unavailable->calls, 0);
  // An error from one provider does not end the run; the devices of the others are still returned.
  EXPECT_EQ(failing->calls, 1);
  // Scans are counted per kind, six by default, and not per provider call, of which there were
  // three.
  EXPECT_EQ(d.metrics().last_provider_scans, 6u);
  // Each provider device counts twice (per kind and per scan).
  EXPECT_EQ(d.metrics().total_devices_discovered, 4u);
}

DeviceEnvironment env_at(util::ManualClock& clock, std::vector<std::uint64_t> randoms = {}) {
  DeviceEnvironment env;
  // Keeps just the address, so the clock has to outlive the controller that uses this environment.
  env.clock = &clock;
  auto state = std::make_shared<std::pair<std::vector<std::uint64_t>, std::size_t>>(std::move(randoms), 0);
  // Without scripted values every draw is "no simulated device".
  env.random_u64 = [state]() -> std::uint64_t {
    // All bits set reads as a fraction just below 1, far over the 0.05 under which a device is
    // simulated.
    if (state->first.empty()) return ~std::uint64_t{0};
    return state->first[state->second++ % state->first.size()];
  };
  // Retries pause between attempts; here the pause returns at once.
  env.sleep = [](std::chrono::milliseconds) {};
  return env;
}

std::shared_ptr<DeviceDiscovery> component_with(std::vector<Device> devices) {
  // With one kind scanned, the provider is asked once per run, and with the mock fallback off an
  // empty list stays empty. Listed devices of another type still come through, as the Sensor in a
  // later test does.
  DiscoveryConfig cfg = only(true, false, false, false, false);
  auto d = std::make_shared<DeviceDiscovery>(cfg, HostInfo{});
  d->add_provider(std::make_shared<FixedProvider>(std::vector<DeviceType>{DeviceType::CPU}, true, std::move(devices)));
  return d;
}

TEST(ControllerDiscovery, StatusRefreshTable) {
  struct Case {
    DeviceType type;
    DeviceStatus before;
    void (*set)(DeviceHealthMetrics&);
    DeviceStatus after;
  };
  // The limits are strict: a CPU at 95 percent and 90 degrees is still Busy, while 95.5 percent or
  // 92 degrees makes it Degraded. At 92 degrees a GPU is merely Busy. Allocated survives quiet
  // metrics but not six errors, and NaN counts as not over a limit, so that Busy device becomes
  // Available.
  const Case cases[] = {
      {DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.cpu_usage_percent = 95, m.temperature_celsius = 90; }, DeviceStatus::Busy},
      {DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.cpu_usage_percent = 95.5; }, DeviceStatus::Degraded},
      {DeviceType::GPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.temperature_celsius = 92; }, DeviceStatus::Busy},
      {DeviceType::CPU, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.temperature_celsius = 92; }, DeviceStatus::Degraded},
      {DeviceType::Storage, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.response_time_ms = 60; }, DeviceStatus::Busy},
      {DeviceType::Network, DeviceStatus::Available, [](DeviceHealthMetrics& m) { m.network_latency_ms = 201; }, DeviceStatus::Degraded},
      {DeviceType::Memory, DeviceStatus::Allocated, [](DeviceHealthMetrics& m) { m.error_count = 6; }, DeviceStatus::Degraded},
      {DeviceType::CPU, DeviceStatus::Allocated, [](DeviceHealthMetrics&) {}, DeviceStatus::Allocated},
      {DeviceType::CPU, DeviceStatus::Busy, [](DeviceHealthMetrics& m) { m.cpu_usage_percent = std::nan(""); }, DeviceStatus::Available},
  };
  for (const auto& k : cases) {
    util::ManualClock clock(std::chrono::system_clock::now());
    DeviceController c(env_at(clock));
    // An empty component keeps the run away from the host's tools and leaves the refresh of the
    // registered device as the one thing to observe.
    c.set_discovery(component_with({}));
    Device d("d", k.type);
    c.add_device(d, "x");
    DeviceHealthMetrics m;
    k.set(m);
    c.find(d.id())->write()->update_health_metrics(m);
    // Has to come after add_device, which would make the device Available.
    c.find(d.id())->write()->set_status(k.before);
    auto r = c.discover_devices();
    ASSERT_TRUE(r);
    // A device is reported as updated even when its status stays the same, as in the Allocated
    // row.
    ASSERT_EQ(r->updated_devices.size(), 1u);
    EXPECT_EQ(r->updated_devices[0].status(), k.after) << device_type_name(k.type);
  }
}

TEST(ControllerDiscovery, RegistersNewDevicesAndDropsStaleOnes) {
  util::ManualClock clock(std::chrono::system_clock::now());
  DeviceController c(env_at(clock));
  Device known("known", DeviceType::CPU, clock.wall());
  c.add_device(known, "x");
  Device stale_fetch("stale", DeviceType::CPU, clock.wall());
  // One second past the limit. known and stale_fetch are now 301 seconds old, while fresh is
  // created after the jump and has age 0.
  clock.advance(seconds(301));
  Device fresh("fresh", DeviceType::CPU, clock.wall());
  // fresh is listed twice but must be registered once.
  c.set_discovery(component_with({known, fresh, fresh, stale_fetch}));
  auto r = c.discover_devices();
  ASSERT_TRUE(r);
  // A known id is not registered again; a fetched device already past the
  // limit is registered and removed in the same attempt.
  EXPECT_EQ(names(r->discovered_devices), (std::vector<std::string>{"fresh", "stale"}));
  EXPECT_EQ(r->removed_devices, (std::vector<std::string>{stale_fetch.id()}));
  // One device known before, plus two registered, minus one removed. known is as old as the stale
  // one but was updated in this run and stays.
  EXPECT_EQ(r->total_devices, 2u);
  EXPECT_EQ(r->text(), "ZORVDiscoveryResult(discovered: 2, updated: 1, removed: 1, total: 2)");
}

TEST(ControllerDiscovery, HeldDevicesAreSkippedAndExactly300SecondsStays) {
  util::ManualClock clock(std::chrono::system_clock::now());
  DeviceController d(env_at(clock));
  d.set_discovery(component_with({}));
  Device old("old", DeviceType::GPU, clock.wall());
  d.add_device(old, "x");
  ASSERT_TRUE(d.allocate_device(old.id(), "job"));
  clock.advance(seconds(400));
  {
    // Stays alive through the run. A device that cannot be locked is neither refreshed nor
    // removed, so this one survives at an age of 400 seconds.
    auto hold = d.find(old.id())->write();
    auto r = d.discover_devices();
    EXPECT_TRUE(r->updated_devices.empty());
    EXPECT_TRUE(r->removed_devices.empty());
  }
  EXPECT_EQ(d.device_count(), 1u);

  DeviceController e(env_at(clock));
  // Exactly 300 seconds is not over the limit, while 301 was in the test above. The device comes
  // in through the component, because a newly fetched one still has its old age when stale devices
  // are dropped.
  Device edge("edge", DeviceType::Sensor, clock.wall() - seconds(300));
  e.set_discovery(component_with({edge}));
  auto r = e.discover_devices();
  EXPECT_TRUE(r->removed_devices.empty());
  EXPECT_EQ(r->total_devices, 1u);
}

TEST(ControllerDiscovery, SimulatedDevice) {
  util::ManualClock clock(std::chrono::system_clock::now());
  // Puts the fraction into the top 53 bits of the draw; f must be below 1.
  auto frac = [](double f) { return static_cast<std::uint64_t>(f * 0x1.0p53) << 11; };
  // r = 0.01 (< 0.05), type 1 (GPU), number 5 % 24 + 1 = 6, units 250 % 1000 + 100, m = 0.5
  DeviceController c(env_at(clock, {frac(0.01), 1, 5, 250, frac(0.5)}));
  c.set_discovery(component_with({}));
  auto r = c.discover_devices();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->discovered_devices.size(), 1u);
  const Device& sim = r->discovered_devices[0];
  // The 6 comes from the third draw and is unrelated to the 33 GB of memory below.
  EXPECT_EQ(sim.name(), "GPU-6-GB");
  // Reported as it was created, not with the Available status that add_device gives.
  EXPECT_EQ(sim.status(), DeviceStatus::Unknown);
  EXPECT_EQ(*sim.capabilities().compute_units, 350u);
  EXPECT_EQ(*sim.capabilities().memory_gb, 33.0);
}

TEST(ControllerDiscovery, ThreeAttemptsThenTheProbeError) {
  util::ManualClock clock(std::chrono::system_clock::now());
  DeviceEnvironment env = env_at(clock);
  int pauses = 0;
  // Captures pauses by reference, so the count reaches this test even though the controller is
  // handed the environment.
  env.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 500);
    ++pauses;
  };
  const char* old = getenv("PATH");
  // Copied, because setenv may invalidate the string that getenv returned.
  const std::string saved = old ? old : "";
  // With no component set, the controller runs the host's tools, and this PATH makes the first one
  // fail to start. PATH is put back before the assertions, so a failed ASSERT cannot leave it
  // broken for later tests.
  setenv("PATH", "/nonexistent", 1);
  DeviceController c(env);
  auto r = c.discover_devices();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  // Three attempts have two gaps between them, so no pause follows the last failure.
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(r.error().message(), "Device error: Failed to query CPU info: No such file or directory (os error 2)");
  EXPECT_EQ(c.device_count(), 0u);
}

}  // namespace
}  // namespace zorv::device

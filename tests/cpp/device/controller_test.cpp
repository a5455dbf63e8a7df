/*
 * Exercises DeviceController with real Device objects: adding, allocating and releasing by
 * allocation id, choosing the best-scoring device, and the health pass. Tests mostly build devices
 * with gpu(), register them with add() and keep the returned id, because later changes to a
 * registered device go through find(id)->write(). Guards from write() and read() lock one device,
 * so a guard kept alive in a test changes what listings and selection do. The health table
 * replaces the environment's random source with scripted(), so that the scores come out exact.
 */
#include "zorv/device/controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace zorv::device {
namespace {

// Arguments left out stay unset in the capabilities instead of becoming zero. The constructor
// makes a new id, so two calls with equal arguments still give two different devices.
Device gpu(std::optional<double> mem = {}, std::optional<std::uint64_t> units = {}) {
  Device d("gpu", DeviceType::GPU);
  DeviceCapabilities c;
  c.memory_gb = mem;
  c.compute_units = units;
  d.set_capabilities(c);
  return d;
}

std::string add(DeviceController& c, Device d) {
  // Copied before the move, since d may no longer hold its id once add_device has taken it over.
  std::string id = d.id();
  c.add_device(std::move(d), "rack-1");
  return id;
}

TEST(DeviceController, EmptyController) {
  DeviceController c;
  EXPECT_EQ(c.device_count(), 0u);
  EXPECT_TRUE(c.collect_devices().empty());
  EXPECT_TRUE(c.get_devices_by_type(DeviceType::GPU).empty());
  EXPECT_FALSE(c.find_suitable_device(DeviceType::GPU, {}));
  c.release_all_devices();
  EXPECT_TRUE(c.get_all_device_health().empty());
  EXPECT_TRUE(c.perform_health_checks().empty());
}

TEST(DeviceController, AddMakesAvailableAtLocation) {
  DeviceController c;
  const std::string id = add(c, gpu());
  auto all = c.collect_devices();
  ASSERT_EQ(all.size(), 1u);
  // The device was built as Unknown; adding it is what makes it Available.
  EXPECT_EQ(all[0].status(), DeviceStatus::Available);
  EXPECT_EQ(*all[0].location(), "rack-1");

  // A device that arrives with an allocation id is Available but not free.
  Device held = gpu();
  // allocate() refuses an Unknown device, so the status has to be set before an allocation id can
  // be planted.
  held.set_status(DeviceStatus::Available);
  ASSERT_TRUE(held.allocate("old"));
  const std::string held_id = add(c, std::move(held));
  auto r = c.allocate_device(held_id, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Device allocation failed for " + held_id + ": Device not available");
  EXPECT_EQ(c.find_suitable_device(DeviceType::GPU, {})->id(), id);
}

TEST(DeviceController, ReAddingAnIdListsItOnceUnderItsType) {
  DeviceController c;
  Device d = gpu();
  // add() takes its device by value, so d keeps its id and the next call registers the same id a
  // second time.
  const std::string id = add(c, d);
  add(c, d);
  EXPECT_EQ(c.device_count(), 1u);
  // A per-type list that appended without checking would give 2 here while device_count() stayed
  // at 1.
  EXPECT_EQ(c.get_devices_by_type(DeviceType::GPU).size(), 1u);
}

TEST(DeviceController, AllocationErrorsAndRelease) {
  DeviceController c;
  const std::string a = add(c, gpu());
  const std::string b = add(c, gpu());
  auto missing = c.allocate_device("nope", "x");
  EXPECT_EQ(missing.error().message(), "Device not found: nope");
  ASSERT_TRUE(c.allocate_device(a, "job"));
  EXPECT_EQ(c.allocate_device(a, "job2").error().message(),
            "Device allocation failed for " + a + ": Device not available");
  // An allocation id in use is refused instead of silently stranding the first device.
  EXPECT_EQ(c.allocate_device(b, "job").error().message(),
            "Device allocation failed for " + b + ": Allocation id already in use");
  ASSERT_TRUE(c.release_device_by_allocation("job"));
  // Releasing must also drop the id from the controller's lookup, which is why a second release
  // reports it as unknown.
  EXPECT_EQ(c.release_device_by_allocation("job").error().message(), "Allocation not found: job");
  for (const auto& d : c.collect_devices()) EXPECT_TRUE(d.is_available());
}

TEST(DeviceController, ReleaseKeepsAStatusOtherThanBusy) {
  DeviceController c;
  const std::string a = add(c, gpu());
  ASSERT_TRUE(c.allocate_device(a, "job"));
  // The guard is a temporary that lets go at the end of the statement, before the release below
  // needs the device.
  c.find(a)->write()->set_status(DeviceStatus::Degraded);
  ASSERT_TRUE(c.release_device_by_allocation("job"));
  auto d = c.collect_devices().at(0);
  // Release turns Busy back into Available but leaves Degraded alone, so a problem noted while the
  // job ran is not wiped out.
  EXPECT_EQ(d.status(), DeviceStatus::Degraded);
  EXPECT_FALSE(d.allocation_id());
}

TEST(DeviceController, SelectionScoresAndTies) {
  DeviceController c;
  const std::string mem = add(c, gpu(16.0));
  add(c, gpu({}, 100));
  // From a base of 10000, 16 GB of memory adds 160 and 100 compute units add 100.
  EXPECT_EQ(c.find_suitable_device(DeviceType::GPU, {})->id(), mem);  // 10160 beats 10100

  DeviceController ties;
  const std::string first = add(ties, gpu(1.0));
  add(ties, gpu(1.0));
  // Equal scores go to the device added first. The ids are random, so a choice by id order would
  // fail in about half the runs.
  EXPECT_EQ(ties.find_suitable_device(DeviceType::GPU, {})->id(), first);

  DeviceCapabilities negative;
  negative.memory_gb = -4;
  // A negative amount adds nothing; it neither lowers the score below the base nor wraps round in
  // the unsigned sum.
  EXPECT_EQ(DeviceController::selection_score(negative), 10000u);
  DeviceCapabilities big;
  // Larger than 32 bits on purpose: a sum narrowed to 32 bits would lose the high part and give
  // 10005.
  big.compute_units = (std::uint64_t{1} << 32) + 5;
  EXPECT_EQ(DeviceController::selection_score(big), 10000u + (std::uint64_t{1} << 32) + 5);
  // Both the sum and the 1e30 exceed 64 bits and must stop at the maximum. Converting such a
  // double directly is undefined behaviour, and a wrapped sum could rank the largest device last.
  big.compute_units = UINT64_MAX;
  big.bandwidth_gbps = 1e30;
  EXPECT_EQ(DeviceController::selection_score(big), UINT64_MAX);
  DeviceCapabilities not_a_number;
  not_a_number.storage_gb = std::nan("");
  EXPECT_EQ(DeviceController::selection_score(not_a_number), 10000u);

  DeviceCapabilities need;
  need.memory_gb = 32;
  // One device has 16 GB and the other states no memory, so an unset capability does not meet a
  // requirement either.
  EXPECT_FALSE(c.find_suitable_device(DeviceType::GPU, need));
  EXPECT_FALSE(c.find_suitable_device(DeviceType::CPU, {}));
}

// Selection reads what writers published: changes made through a device's
// handle count at once, and custom capabilities on both sides are compared.
TEST(DeviceController, SelectionSeesWritesThroughHandles) {
  DeviceController c;
  const std::string small = add(c, gpu(8.0));
  const std::string big = add(c, gpu(16.0));
  EXPECT_EQ(c.find_suitable_device(DeviceType::GPU, {})->id(), big);
  DeviceCapabilities more;
  more.memory_gb = 32;
  c.find(small)->write()->set_capabilities(more);
  auto chosen = c.find_suitable_device(DeviceType::GPU, {});
  EXPECT_EQ(chosen->id(), small);
  EXPECT_EQ(chosen->capabilities().memory_gb, 32.0);
  // This goes round allocate_device(), so selection has to look at the device's own state to
  // notice that it is taken.
  ASSERT_TRUE(c.find(small)->write()->allocate("held"));
  EXPECT_EQ(c.find_suitable_device(DeviceType::GPU, {})->id(), big);
  // try_write() gives nothing when the device is locked. No guard is alive here, so the branch is
  // taken, and the next expectation depends on it.
  if (auto w = c.find(big)->try_write()) (*w)->set_status(DeviceStatus::Offline);
  EXPECT_FALSE(c.find_suitable_device(DeviceType::GPU, {}));

  DeviceController custom;
  Device plain = gpu(64.0);
  Device tagged = gpu(1.0);
  // Starts from the existing set so that the memory figure goes back in together with the custom
  // entries.
  DeviceCapabilities caps = tagged.capabilities();
  caps.custom_capabilities = {{"arch", "x"}, {"fp", "64"}};
  tagged.set_capabilities(caps);
  add(custom, plain);
  const std::string tagged_id = add(custom, tagged);
  DeviceCapabilities want;
  // The plain device would win on memory, so the tagged one is chosen for its matching entry. Its
  // extra "fp" entry does no harm.
  want.custom_capabilities = {{"arch", "x"}};
  EXPECT_EQ(custom.find_suitable_device(DeviceType::GPU, want)->id(), tagged_id);
  want.custom_capabilities = {{"arch", "y"}};
  EXPECT_FALSE(custom.find_suitable_device(DeviceType::GPU, want));
  EXPECT_EQ(custom.find_suitable_device(DeviceType::GPU, {})->id(), plain.id());
}

// A selection that meets a device held by a writer waits for it, as a reader
// does, and sees what the writer left.
TEST(DeviceController, SelectionWaitsForAHeldDevice) {
  DeviceController c;
  const std::string a = add(c, gpu(8.0));
  // Held in an optional so that reset() can drop the guard before join(). Left to the end of the
  // scope, the guard would block the finder while join() waits for that same finder.
  std::optional<DeviceController::DeviceLock::WriteGuard> held(c.find(a)->write());
  std::optional<Device> chosen;
  std::thread finder([&] { chosen = c.find_suitable_device(DeviceType::GPU, {}); });
  // Gives the finder time to reach the lock. This makes the wait likely, not certain: a finder
  // that starts later reads the new value and the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  DeviceCapabilities more;
  more.memory_gb = 99;
  (*held)->set_capabilities(more);
  held.reset();
  finder.join();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->capabilities().memory_gb, 99.0);
}

TEST(DeviceController, ListingsSkipHeldDevices) {
  DeviceController c;
  const std::string a = add(c, gpu());
  add(c, gpu());
  auto held = c.find(a)->write();
  // The held device is left out. Waiting for it would deadlock, because this same thread holds the
  // guard.
  EXPECT_EQ(c.collect_devices().size(), 1u);
  EXPECT_EQ(c.get_devices_by_type(DeviceType::GPU).size(), 1u);
  c.release_all_devices();  // skips the held one instead of waiting
  // The count covers registered devices, so the held one is included although the listings leave
  // it out.
  EXPECT_EQ(c.device_count(), 2u);
}

TEST(DeviceController, ReleaseAllFreesBusyDevices) {
  DeviceController c;
  const std::string a = add(c, gpu());
  const std::string b = add(c, gpu());
  ASSERT_TRUE(c.allocate_device(a, "j1"));
  ASSERT_TRUE(c.allocate_device(b, "j2"));
  // Leaves b with an allocation id but no longer Busy, the case where the id must go and the
  // status must stay.
  c.find(b)->write()->set_status(DeviceStatus::Maintenance);
  c.release_all_devices();
  EXPECT_TRUE(c.find(a)->read()->is_available());
  EXPECT_EQ(c.find(b)->read()->status(), DeviceStatus::Maintenance);
  EXPECT_FALSE(c.find(b)->read()->allocation_id());
  EXPECT_EQ(c.release_device_by_allocation("j1").error().message(), "Allocation not found: j1");
}

// A random source that returns the given fractions (as 53-bit values) and whole numbers in turn.
DeviceEnvironment scripted(std::vector<std::uint64_t> values) {
  // Shared, so that copies of the lambda go on drawing from one sequence instead of starting over.
  // The index wraps by modulo, so values must not be empty.
  auto state = std::make_shared<std::pair<std::vector<std::uint64_t>, std::size_t>>(std::move(values), 0);
  DeviceEnvironment env;
  env.random_u64 = [state] { return state->first[state->second++ % state->first.size()]; };
  return env;
}
// Puts the fraction into the top 53 bits of a draw: 0.5 becomes 2^52 and, after the shift, 2^63. f
// must be below 1, or the shift pushes its top bit out.
std::uint64_t frac(double f) { return static_cast<std::uint64_t>(f * 0x1.0p53) << 11; }

TEST(DeviceController, HealthPassDrawsInOrderAndDemotes) {
  // The rows sit on both sides of the limits: below 20 gives Error, below 50 Maintenance, below 70
  // Degraded, and 70 leaves the status alone. Being Busy costs 20 points, so that row gets 100 -
  // 30 - 20 = 50.
  struct Case {
    double response;  // the ninth draw sets response_time_ms = fraction * 150
    DeviceStatus before, after;
    int score;
  };
  // With battery 100, cpu/mem/temp/latency/iops at 0, the score is 100 - (response - 50) for a CPU.
  const Case cases[] = {
      {131.0, DeviceStatus::Available, DeviceStatus::Error, 19},
      {130.0, DeviceStatus::Available, DeviceStatus::Maintenance, 20},
      {101.0, DeviceStatus::Available, DeviceStatus::Maintenance, 49},
      {100.0, DeviceStatus::Available, DeviceStatus::Degraded, 50},
      {81.0, DeviceStatus::Available, DeviceStatus::Degraded, 69},
      {80.0, DeviceStatus::Available, DeviceStatus::Available, 70},
      {80.0, DeviceStatus::Busy, DeviceStatus::Degraded, 50},
      {0.0, DeviceStatus::Unknown, DeviceStatus::Error, 0},
  };
  for (const auto& k : cases) {
    DeviceController c(scripted({frac(0), frac(0), frac(0), frac(0.5), 1234, frac(0), frac(0), frac(0.99999999),
                                 frac(k.response / 150.0)}));
    Device d("cpu", DeviceType::CPU);
    c.add_device(d, "x");
    // Set after adding, because add_device makes the device Available.
    c.find(d.id())->write()->set_status(k.before);
    if (k.before == DeviceStatus::Busy) c.find(d.id())->write()->update_health_metrics({});
    auto result = c.perform_health_checks();
    ASSERT_EQ(result.size(), 1u);
    auto dev = c.find(d.id())->read();
    const auto& m = dev->health_metrics();
    EXPECT_EQ(m.temperature_celsius, 30.0);
    // The draw of 1234 is taken modulo 1000.
    EXPECT_EQ(m.throughput, 234u);
    EXPECT_EQ(m.uptime_seconds, 30u);
    EXPECT_EQ(m.error_count, 0u);
    EXPECT_EQ(result[0].second, k.score) << k.response;
    EXPECT_EQ(dev->status(), k.after) << k.response;
  }
}

// Runs on the default random source, so ranges are checked instead of exact values. Fifty devices
// make a reading outside them more likely to show up.
TEST(DeviceController, HealthPassRangesAndErrorChance) {
  DeviceController c;
  for (int i = 0; i < 50; ++i) c.add_device(Device("d", DeviceType::Storage), "x");
  c.perform_health_checks();
  for (const auto& [id, m] : c.get_all_device_health()) {
    EXPECT_GE(m.cpu_usage_percent, 0);
    EXPECT_LT(m.cpu_usage_percent, 100);
    EXPECT_GE(m.temperature_celsius, 30);
    EXPECT_LT(m.temperature_celsius, 80);
    EXPECT_LT(m.throughput, 1000u);
    EXPECT_LT(m.disk_iops, 500u);
    EXPECT_LT(m.response_time_ms, 150);
    EXPECT_LE(m.error_count, 1u);
    EXPECT_EQ(m.uptime_seconds, 30u);
  }
  EXPECT_EQ(c.get_device_health("missing").error().message(), "Device not found: missing");
}

}  // namespace
}  // namespace zorv::device

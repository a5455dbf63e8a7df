/*
 * Scores devices for selection and keeps a device's lock-free summary in step with the device
 * itself. A writer takes the lock, begin_write makes the sequence number odd, and publish later
 * stores the new summary and makes the number even again. The constructor stores the first summary
 * and leaves the number at 0, so judge can use it at once.
 */
#include "zorv/device/guarded_device.h"

#include <limits>

#include "zorv/util/saturating.h"

namespace zorv::device {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void store_measure(std::atomic<std::uint64_t>& slot, const std::optional<double>& v, std::uint64_t flag,
                   std::uint64_t& flags) {
  // An absent measure leaves the old value in the slot; its flag stays clear, so judge does not
  // load it.
  if (!v) return;
  flags |= flag;
  slot.store(std::bit_cast<std::uint64_t>(*v), kRelaxed);
}

}  // namespace

// Example: 8 units, 16 GB of memory, 100 GB of storage and 1 Gbps score 10000 + 8 + 160 + 500 + 20
// = 10688.
std::uint64_t selection_score(const DeviceCapabilities& c) noexcept {
  // A product outside 0..2^64-1 is clamped; NaN counts 0.
  auto part = [](const std::optional<double>& v, double factor) -> std::uint64_t {
    if (!v) return 0;
    const double p = *v * factor;
    // NaN fails the comparison, so the negation catches it before the cast.
    if (!(p > 0)) return 0;
    if (p >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(p);
  };
  std::uint64_t score = 10000;
  score = util::saturating_add(score, c.compute_units.value_or(0));
  score = util::saturating_add(score, part(c.memory_gb, 10));
  score = util::saturating_add(score, part(c.storage_gb, 5));
  score = util::saturating_add(score, part(c.bandwidth_gbps, 20));
  return score;
}

GuardedDevice::GuardedDevice(Device device) : lock_(std::move(device)) {
  // Not shared yet: the first summary needs no guarding.
  store_summary(*lock_.try_read().value());
}

void GuardedDevice::begin_write() noexcept {
  // Writers hold the lock, so only one at a time changes the number.
  published_.sequence.store(published_.sequence.load(kRelaxed) + 1, kRelaxed);
  // Pairs with the acquire fence in judge: a reader that has loaded a value stored after this
  // fence finds the number changed on its second look and gives up.
  std::atomic_thread_fence(std::memory_order_release);
}

void GuardedDevice::publish(const Device& device) noexcept {
  store_summary(device);
  published_.sequence.store(published_.sequence.load(kRelaxed) + 1, std::memory_order_release);
}

void GuardedDevice::store_summary(const Device& device) noexcept {
  const DeviceCapabilities& c = device.capabilities();
  std::uint64_t flags = 0;
  if (device.is_available()) flags |= kFree;
  if (!c.custom_capabilities.empty()) flags |= kCustom;
  if (c.compute_units) {
    flags |= kUnits;
    published_.compute_units.store(*c.compute_units, kRelaxed);
  }
  store_measure(published_.memory_gb, c.memory_gb, kMemory, flags);
  store_measure(published_.storage_gb, c.storage_gb, kStorage, flags);
  store_measure(published_.bandwidth_gbps, c.bandwidth_gbps, kBandwidth, flags);
  published_.score.store(selection_score(c), kRelaxed);
  published_.flags.store(flags, kRelaxed);
}

}  // namespace zorv::device

// GuardedDevice: one registered device behind its own fair read-write lock,
// with a summary of what selection reads that a reader can take without the
// lock.
//
// The summary (free or not, the four measures, whether custom capabilities are
// set, the selection score) is published by each writer as it releases the
// lock. A sequence number guards it: odd from the moment a writer holds the
// lock until it has published, so a reader that sees one even number before
// and after reading has the device's state as of the last release, and a
// reader that sees a writer at work takes the lock and waits like any other.
// Safe to use from any thread; the lock is not reentrant.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

#include "zorv/device/device.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv::device {

// The score a free device earns in selection: 10000, plus compute units,
// 10 per GB of memory, 5 per GB of storage, 20 per Gbps; each product clamped
// to 0..2^64-1 (NaN counts 0), the sum saturating.
std::uint64_t selection_score(const DeviceCapabilities& c) noexcept;

class GuardedDevice {
 public:
  using ReadGuard = rt::FairRwLock<Device>::ReadGuard;

  // Republishes the summary, then releases the lock.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), inner_(std::move(o.inner_)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (owner_) owner_->publish(*inner_);
    }
    Device& operator*() const noexcept { return *inner_; }
    Device* operator->() const noexcept { return &*inner_; }

   private:
    friend class GuardedDevice;
    WriteGuard(GuardedDevice* owner, rt::FairRwLock<Device>::WriteGuard inner) noexcept
        : owner_(owner), inner_(std::move(inner)) {}
    GuardedDevice* owner_;
    rt::FairRwLock<Device>::WriteGuard inner_;
  };

  // How selection judges the device by its summary.
  struct Verdict {
    enum Kind : std::uint8_t { kCandidate, kPassed, kUndecided };
    Kind kind;
    std::uint64_t score;     // of a candidate: its selection score
    std::uint64_t sequence;  // of a candidate: the sequence number it was judged at
  };

  explicit GuardedDevice(Device device);
  GuardedDevice(const GuardedDevice&) = delete;
  GuardedDevice& operator=(const GuardedDevice&) = delete;

  // As rt::FairRwLock: wait, or only try.
  ReadGuard read() const { return lock_.read(); }
  std::optional<ReadGuard> try_read() const { return lock_.try_read(); }
  WriteGuard write() {
    auto inner = lock_.write();
    begin_write();
    return WriteGuard(this, std::move(inner));
  }
  std::optional<WriteGuard> try_write() {
    auto inner = lock_.try_write();
    if (!inner) return std::nullopt;
    begin_write();
    return WriteGuard(this, std::move(*inner));
  }

  // Judges the device against `requirements` by its summary, without the
  // lock: a candidate (free, meets them), passed over, or undecided while a
  // writer holds the lock, when one released it during the read, or when both
  // sides have custom capabilities (the summary does not keep them).
  [[gnu::always_inline]] Verdict judge(const DeviceCapabilities& requirements) const noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    const std::uint64_t before = published_.sequence.load(std::memory_order_acquire);
    if (before & 1) return {Verdict::kUndecided, 0, 0};
    const std::uint64_t flags = published_.flags.load(relaxed);
    DeviceMeasures m;
    if (flags & kUnits) m.compute_units = published_.compute_units.load(relaxed);
    if (flags & kMemory) m.memory_gb = std::bit_cast<double>(published_.memory_gb.load(relaxed));
    if (flags & kStorage) m.storage_gb = std::bit_cast<double>(published_.storage_gb.load(relaxed));
    if (flags & kBandwidth) m.bandwidth_gbps = std::bit_cast<double>(published_.bandwidth_gbps.load(relaxed));
    const std::uint64_t score = published_.score.load(relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (published_.sequence.load(relaxed) != before) return {Verdict::kUndecided, 0, 0};
    const bool custom_required = !requirements.custom_capabilities.empty();
    if ((flags & kCustom) && custom_required) return {Verdict::kUndecided, 0, 0};
    // Without custom entries of its own a device meets only requirements without any.
    if (!(flags & kFree) || (custom_required && !(flags & kCustom)) || !m.meet(requirements))
      return {Verdict::kPassed, 0, 0};
    return {Verdict::kCandidate, score, before};
  }
  // A hint that judge() will be called soon (a scan asks a few devices ahead).
  void prefetch_summary() const noexcept { __builtin_prefetch(&published_); }
  // The current sequence number: stable while any guard is held.
  std::uint64_t sequence() const noexcept { return published_.sequence.load(std::memory_order_acquire); }

 private:
  void begin_write() noexcept;
  void publish(const Device& device) noexcept;
  void store_summary(const Device& device) noexcept;

  enum Flag : std::uint64_t { kFree = 1, kCustom = 2, kUnits = 4, kMemory = 8, kStorage = 16, kBandwidth = 32 };

  // One cache line, so a scan over many devices touches one line of each.
  struct alignas(64) Published {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> flags{0};
    std::atomic<std::uint64_t> compute_units{0};
    std::atomic<std::uint64_t> memory_gb{0};  // bit patterns of the doubles
    std::atomic<std::uint64_t> storage_gb{0};
    std::atomic<std::uint64_t> bandwidth_gbps{0};
    std::atomic<std::uint64_t> score{0};
  };
  Published published_;
  rt::FairRwLock<Device> lock_;
};

}  // namespace zorv::device

/*
 * Turns the request, allocation and pool records into one-line texts and creates allocations with
 * their expiry. An allocation starts in create, which checks the clock, converts it to UTC and
 * adds the request's timeout; remaining_time and text later work from the expires_at stored then.
 * The current time is always passed in by the caller, so nothing here reads a clock or keeps state
 * between calls.
 */
#include "zorv/device/requests.h"

#include <cstdio>

#include "zorv/util/clock.h"
#include "zorv/util/float_text.h"

namespace zorv::device {

// The table is indexed by the enumerator's value, so its order must follow RequestSlaClass and c
// must be one of the four enumerators. The returned view points at a string literal and stays
// valid for the whole run.
std::string_view sla_class_name(RequestSlaClass c) noexcept {
  static constexpr std::string_view names[] = {"Critical", "High", "Medium", "Low"};
  return names[static_cast<std::size_t>(c)];
}

std::string AffinityRules::text() const {
  return "ZORVAffinityRules(required: " + std::to_string(required_labels.size()) +
         ", preferred: " + std::to_string(preferred_labels.size()) +
         ", forbidden: " + std::to_string(forbidden_labels.size()) + ")";
}

std::string ResourceWeights::text() const {
  using util::float_text_positional;
  // std::to_string would print the default weight as 1.000000; this helper gives the short form 1.
  return "ZORVResourceWeights(compute: " + float_text_positional(compute_weight) +
         ", memory: " + float_text_positional(memory_weight) + ", storage: " + float_text_positional(storage_weight) +
         ", bandwidth: " + float_text_positional(bandwidth_weight) + ")";
}

std::string ResourceRequest::text() const {
  // The priority is an 8-bit integer, which std::to_string promotes to int, so 5 prints as the
  // digit and not as a control character.
  return "ZORVResourceRequest(id: " + request_id + ", type: " + std::string(device_type_name(device_type)) +
         ", priority: " + std::to_string(priority) + ", timeout: " + std::to_string(timeout_secs) + "s)";
}

std::optional<std::string> clock_fault(std::chrono::system_clock::time_point now) {
  if (util::before_unix_epoch(now)) return "system time is before the Unix epoch";
  return std::nullopt;
}

std::expected<ResourceAllocation, ResourceAllocation::Refusal> ResourceAllocation::create(std::string allocation_id,
                                                                          std::string device_id,
                                                                          std::string device_name,
                                                                          ResourceRequest request,
                                                                          std::chrono::system_clock::time_point now) {
  // The clock is checked before any conversion. The flag in Refusal tells the caller whom to
  // blame: false for the host's clock, true for a timeout that cannot be added.
  if (auto f = clock_fault(now)) return std::unexpected(Refusal{false, *f});
  const util::UtcTime at = util::utc_time(now);
  auto expires = util::add_span(at, request.timeout_secs);
  if (!expires) return std::unexpected(Refusal{true, std::string(util::span_error_text(expires.error()))});
  // The initializers follow the member order of ResourceAllocation. The timeout was read above,
  // before the request is moved away here.
  return ResourceAllocation{std::move(allocation_id), std::move(device_id), std::move(device_name),
                            std::move(request), at, *expires};
}

std::int64_t ResourceAllocation::remaining_time(util::UtcTime now) const noexcept {
  std::int64_t secs = expires_at.seconds - now.seconds;
  // Widened to a signed type so that the difference can be negative.
  const std::int64_t nanos = static_cast<std::int64_t>(expires_at.nanos) - now.nanos;
  // Seconds and nanoseconds are subtracted separately, so differing signs mean the whole seconds
  // are one too far from zero. Expiry at 10.2 s and now at 7.5 s gives 3 and -300,000,000, that is
  // 2.7 s, returned as 2. With the times swapped, -3 becomes -2. A result of 0 can therefore lie
  // on either side of the expiry.
  if (secs > 0 && nanos < 0) --secs;
  if (secs < 0 && nanos > 0) ++secs;
  return secs;
}

std::string ResourceAllocation::text() const {
  return "ZORVResourceAllocation(id: " + allocation_id + ", device: " + device_name + " (" + device_id +
         "), expires: " + util::utc_display(expires_at) + ")";
}

std::string ResourcePoolStatus::text() const {
  char rate[64];
  // The rate is printed as stored, without scaling: 42.5 gives 42.50%. snprintf cuts an oversized
  // number to the buffer.
  std::snprintf(rate, sizeof rate, "%.2f", utilization_rate);
  return "ZORVResourcePoolStatus(total: " + std::to_string(total_capacity) +
         ", available: " + std::to_string(available_capacity) + ", allocated: " + std::to_string(allocated_capacity) +
         ", utilization: " + rate + "%)";
}

}  // namespace zorv::device

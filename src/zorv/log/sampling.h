// Per-target sampling of log records, decided on the logging thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorv {

// Whether a record on `target` passes. A few well-known targets have fixed
// rates ("error" and "cache_miss" always pass; "warning" 0.8, "api_request"
// 0.5, "database_query" 0.1, "cache_hit" 0.05); every other target uses
// `rate`: 1.0 or more passes and 0.0 or less drops without a draw, NaN drops.
// A draw takes 24 bits from the calling thread's random source.
bool should_sample(float rate, std::string_view target) noexcept;

// The decision for one draw `bits24` (0 to 2^24 - 1): passes when the rate is
// strictly greater than bits24 * 2^-24.
inline bool rate_passes(float rate, std::uint32_t bits24) noexcept {
  return rate > static_cast<float>(bits24) * 0x1p-24f;
}

}  // namespace zorv

// UTC date-times as whole seconds and nanoseconds since the Unix epoch (a
// range far wider than std::chrono's nanosecond clock: years up to 262143),
// and their text forms. Stateless, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zorv::util {

struct UtcTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z (negative before)
  std::uint32_t nanos = 0;   // 0 .. 999,999,999
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

UtcTime utc_time(std::chrono::system_clock::time_point t) noexcept;

// The latest supported instant: 262143-12-31T23:59:59.999999999Z.
inline constexpr std::int64_t kMaxUtcSeconds = 8210298412799;

// `t` plus `seconds` (sub-second part kept); none past the supported range.
std::optional<UtcTime> add_seconds(UtcTime t, std::int64_t seconds) noexcept;

// RFC 3339 with offset "+00:00": "2026-02-21T10:15:30.123456700+00:00". The
// fraction is left out for whole seconds, else written with 3, 6 or 9 digits,
// the fewest that show it exactly. Years outside 0..9999 carry a sign.
std::string rfc3339(UtcTime t);
// The same instant for display: "2026-02-21 10:15:30.123456700 UTC".
std::string utc_display(UtcTime t);

}  // namespace zorv::util

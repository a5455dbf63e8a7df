// UTC date-times as whole seconds and nanoseconds since the Unix epoch (a
// range far wider than std::chrono's nanosecond clock: years up to 262143),
// and their text forms. Stateless, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// The longest span of whole seconds a timeout may name: what a span counted
// in 64-bit milliseconds holds.
inline constexpr std::uint64_t kMaxSpanSeconds = 9'223'372'036'854'775;

// Why a span could not be added to a time: the span itself is out of range,
// or the end lies past the supported calendar. Both are values the caller
// gave that cannot be represented, never a fault of the library.
enum class SpanError { SecondsOutOfBounds, DateOverflow };
// "number of seconds out of bounds", "adding the duration to the date overflowed".
std::string_view span_error_text(SpanError e) noexcept;

// `t` plus a span of `seconds` (an unsigned count from outside: a timeout).
std::expected<UtcTime, SpanError> add_span(UtcTime t, std::uint64_t seconds) noexcept;

// RFC 3339 with offset "+00:00": "2026-02-21T10:15:30.123456700+00:00". The
// fraction is left out for whole seconds, else written with 3, 6 or 9 digits,
// the fewest that show it exactly. Years outside 0..9999 carry a sign.
std::string rfc3339(UtcTime t);
// The same instant for display: "2026-02-21 10:15:30.123456700 UTC".
std::string utc_display(UtcTime t);

}  // namespace zorv::util

/*
 * Splits clock times into seconds and nanoseconds, adds spans to them with range checks, and
 * writes them as UTC text. Seconds are rounded down, so `nanos` counts forward even before 1970,
 * and format can print it as the fraction unchanged. Both text forms go through format, which gets
 * the calendar fields from civil; add_span checks its own limit before it hands over to
 * add_seconds.
 */
#include "zorv/util/time_text.h"

#include <cstdio>

namespace zorv::util {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since the epoch to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division rounds toward zero, so a negative remainder borrows a day: -1 gives day -1 and second
  // 86399, which is 1969-12-31 23:59:59.
  if (rem < 0) rem += 86400, --days;
  // Counts from 1 March of year 0, which puts a leap day at the end of its year. Second 0 becomes
  // day 719468: era 4, year of era 369, day of year 306, hence month 1, day 1.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they take the next calendar year:
  // 369 + 1600 + 1 = 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return {y, m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60),
          static_cast<unsigned>(rem % 60)};
}

std::string format(UtcTime t, char separator) {
  const Civil c = civil(t.seconds);
  char buf[96];
  int n;
  if (c.year >= 0 && c.year <= 9999)
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
  else
    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
  n += std::snprintf(buf + n, sizeof buf - n, "-%02u-%02u%c%02u:%02u:%02u", c.month, c.day, separator, c.hour,
                     c.minute, c.second);
  if (t.nanos != 0) {
    // The coarsest unit is tried first, since a multiple of a million is also one of 1000:
    // 500,000,000 prints ".500".
    if (t.nanos % 1'000'000 == 0)
      n += std::snprintf(buf + n, sizeof buf - n, ".%03u", t.nanos / 1'000'000);
    else if (t.nanos % 1000 == 0)
      n += std::snprintf(buf + n, sizeof buf - n, ".%06u", t.nanos / 1000);
    else
      n += std::snprintf(buf + n, sizeof buf - n, ".%09u", t.nanos);
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

UtcTime utc_time(std::chrono::system_clock::time_point t) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) rem += 1'000'000'000, --secs;
  return {secs, static_cast<std::uint32_t>(rem)};
}

std::optional<UtcTime> add_seconds(UtcTime t, std::int64_t seconds) noexcept {
  std::int64_t sum;
  if (__builtin_add_overflow(t.seconds, seconds, &sum) || sum > kMaxUtcSeconds) return std::nullopt;
  return UtcTime{sum, t.nanos};
}

std::string_view span_error_text(SpanError e) noexcept {
  return e == SpanError::SecondsOutOfBounds ? "number of seconds out of bounds"
                                            : "adding the duration to the date overflowed";
}

std::expected<UtcTime, SpanError> add_span(UtcTime t, std::uint64_t seconds) noexcept {
  // This limit also fits a signed 64-bit count, so the cast below keeps the value.
  if (seconds > kMaxSpanSeconds) return std::unexpected(SpanError::SecondsOutOfBounds);
  auto end = add_seconds(t, static_cast<std::int64_t>(seconds));
  if (!end) return std::unexpected(SpanError::DateOverflow);
  return *end;
}

std::string rfc3339(UtcTime t) { return format(t, 'T') + "+00:00"; }
std::string utc_display(UtcTime t) { return format(t, ' ') + " UTC"; }

}  // namespace zorv::util

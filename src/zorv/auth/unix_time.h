// The wall-clock time of authentication records, in whole Unix seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "zorv/util/clock.h"

namespace zorv::auth {

// Whole seconds since 1970 (the fraction cut off), or nothing before 1970.
inline std::optional<std::uint64_t> unix_now_or_none() {
  auto now = std::chrono::system_clock::now();
  if (util::before_unix_epoch(now)) return std::nullopt;
  return static_cast<std::uint64_t>(util::unix_seconds(now));
}

// The same, with 0 before 1970.
inline std::uint64_t unix_now() { return unix_now_or_none().value_or(0); }

}  // namespace zorv::auth

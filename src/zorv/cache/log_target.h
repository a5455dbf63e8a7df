// Where the cache reports what it decided on its own (a backend fallback).
#pragma once

#include <memory>
#include <string_view>

namespace zorv {
class Logger;
}

namespace zorv::cache {

// The log target of the cache's records.
inline constexpr std::string_view kCacheLogTarget = "ZORV.Cache";

// A warning on "ZORV.Cache": through `logger` when there is one, else as one
// line "WARN ZORV.Cache: {message}" on standard error (a host that made the
// cache without an application has no logger). Never fails.
void warn_cache(const std::shared_ptr<Logger>& logger, std::string_view message) noexcept;

}  // namespace zorv::cache

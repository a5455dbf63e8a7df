/*
 * Sends a cache warning to the logger or, without one, to standard error; the fallback drops the
 * line if building it throws, since an exception leaving a noexcept function would end the
 * process.
 */
#include "zorv/cache/log_target.h"

#include <cstdio>
#include <string>

#include "zorv/log/logger.h"

namespace zorv::cache {

void warn_cache(const std::shared_ptr<Logger>& logger, std::string_view message) noexcept {
  if (logger) {
    logger->warn(kCacheLogTarget, message);
    return;
  }
  try {
    std::string line = "WARN ";
    line += kCacheLogTarget;
    line += ": ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
  }
}

}  // namespace zorv::cache

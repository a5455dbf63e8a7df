// Python class ZORVLogger: a handle on a logger (shared with every copy that
// the runtime and the service context hand out).
#include <memory>

#include "zorv/log/logger.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using LoggerHandle = std::shared_ptr<Logger>;

// Starts the logger's flusher; a refused thread is a fault (PanicException).
LoggerHandle make(LogConfig config, FileSystem fs) { return Logger::create(config, std::move(fs)); }

template <LogLevel L>
void log_at(const LoggerHandle& logger, std::string_view target, std::string_view message) {
  logger->log_str(L, target, message);
}

ClassSpec build_logger() {
  return ClassBuilder<LoggerHandle>(
             "ZORVLogger",
             "ZORVLogger(config, fs)\n--\n\nPublic-facing logger class.\n\n"
             "This struct provides the public API for logging in ZORV, wrapping the internal `LoggerImpl`.")
      .constructor<&make>()
      .method<&log_at<LogLevel::Debug>>("debug($self, target, message)\n--\n\nLogs a debug record.")
      .method<&log_at<LogLevel::Info>>("info($self, target, message)\n--\n\nLogs an info record.")
      .method<&log_at<LogLevel::Warn>>("warn($self, target, message)\n--\n\nLogs a warning record.")
      .method<&log_at<LogLevel::Error>>("error($self, target, message)\n--\n\nLogs an error record.")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(std::shared_ptr<zorv::Logger>, "ZORVLogger", zorv::py::build_logger)

// One queued log record, the per-thread log context, and the record
// timestamp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorv/log/level.h"

namespace zorv {

// What a log call queues. The named fields of the record ("timestamp",
// "level", "target", "event", "message", then the log context's entries) are
// derived from these members when the record is written.
struct LogRecord {
  LogLevel level = LogLevel::Info;
  // Wall-clock milliseconds since 1970 at the log call; 0 for earlier times.
  std::int64_t unix_ms = 0;
  std::string target;
  std::string message;
  // The calling thread's log context at the log call (usually empty).
  std::vector<std::pair<std::string, std::string>> context;

  // "1700000000.042Z": whole seconds, ".", three digits of milliseconds, "Z".
  std::string timestamp() const;
  // Every named field with its text value, keys in ascending byte order.
  std::map<std::string, std::string> fields() const;
};

// The record timestamp text of `unix_ms` (negative values give "0.000Z").
std::string format_log_timestamp(std::int64_t unix_ms);
// Appends the same text to `out`.
void append_log_timestamp(std::string& out, std::int64_t unix_ms);

// The calling thread's log context: text entries copied into every record
// that thread logs. Each thread has its own, so no lock guards it. Nothing in
// the library writes it.
class LogContext {
 public:
  // A copy of the calling thread's entry for `key`, or nothing.
  static std::optional<std::string> get(std::string_view key);
  // The calling thread's entries, in key order.
  static const std::map<std::string, std::string, std::less<>>& entries();
};

}  // namespace zorv

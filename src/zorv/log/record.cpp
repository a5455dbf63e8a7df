/*
 * Turns a record's raw members into text on demand and gives read access to the calling thread's
 * log context. Every timestamp goes through append_log_timestamp, so fields() and the other
 * callers here agree on its form. Logger::log copies the context on the logging thread, because
 * the flusher would see its own map instead.
 */
#include "zorv/log/record.h"

#include <charconv>

namespace zorv {
namespace {

std::map<std::string, std::string, std::less<>>& thread_context() {
  thread_local std::map<std::string, std::string, std::less<>> context;
  return context;
}

}  // namespace

void append_log_timestamp(std::string& out, std::int64_t unix_ms) {
  if (unix_ms < 0) unix_ms = 0;
  // The largest input gives 16 digits of seconds plus 5 more characters, so 32 bytes always
  // suffice and the conversion cannot fail.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, unix_ms / 1000);
  (void)ec;
  int ms = static_cast<int>(unix_ms % 1000);
  *end++ = '.';
  *end++ = static_cast<char>('0' + ms / 100);
  *end++ = static_cast<char>('0' + ms / 10 % 10);
  *end++ = static_cast<char>('0' + ms % 10);
  *end++ = 'Z';
  out.append(buf, end);
}

std::string format_log_timestamp(std::int64_t unix_ms) {
  std::string out;
  append_log_timestamp(out, unix_ms);
  return out;
}

std::string LogRecord::timestamp() const { return format_log_timestamp(unix_ms); }

std::map<std::string, std::string> LogRecord::fields() const {
  std::map<std::string, std::string> f{
      {"event", target},
      {"level", std::string(level_name(level))},
      {"message", message},
      {"target", target},
      {"timestamp", timestamp()},
  };
  // Context entries are assigned last, so one named "level" replaces the built-in value.
  for (const auto& [k, v] : context) f[k] = v;
  return f;
}

std::optional<std::string> LogContext::get(std::string_view key) {
  const auto& c = thread_context();
  auto it = c.find(key);
  if (it == c.end()) return std::nullopt;
  return it->second;
}

const std::map<std::string, std::string, std::less<>>& LogContext::entries() { return thread_context(); }

}  // namespace zorv

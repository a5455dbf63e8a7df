/*
 * Maps levels to their names and words back to levels. Both word readers upper-case the text and
 * hand it to one shared comparison, so they differ only in how they change case.
 */
#include "zorv/log/level.h"

#include <string>

#include "zorv/util/text.h"

namespace zorv {
namespace {

constexpr std::string_view kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};

LogLevel from_upper(std::string_view upper) {
  if (upper == "DEBUG") return LogLevel::Debug;
  if (upper == "INFO") return LogLevel::Info;
  if (upper == "WARN" || upper == "WARNING") return LogLevel::Warn;
  if (upper == "ERROR") return LogLevel::Error;
  return LogLevel::Info;
}

}  // namespace

std::string_view level_name(LogLevel level) noexcept {
  // A number outside the enum reads as INFO instead of indexing past the table.
  auto i = static_cast<std::size_t>(level);
  return i < 4 ? kNames[i] : std::string_view("INFO");
}

LogLevel level_from_ascii_word(std::string_view text) {
  // Seven is the length of "WARNING", the longest accepted word.
  if (text.size() > 7) return LogLevel::Info;
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return from_upper(upper);
}

LogLevel level_from_unicode_word(std::string_view text) {
  // Every level name is ASCII, so a text whose upper case is not cannot match.
  auto upper = util::unicode_upper_if_ascii(text);
  return upper ? from_upper(*upper) : LogLevel::Info;
}

}  // namespace zorv

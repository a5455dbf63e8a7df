// zorv::LogLevel — the severity scale of log records.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorv {

// Ordered by severity: a record is written when its level is at or above the
// logger's level.
enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(LogLevel level) noexcept;

// The level of a configuration word: the text upper-cased (ASCII letters
// only) and compared whole with DEBUG, INFO, WARN, WARNING, ERROR; any other
// text, the empty one included, gives Info.
LogLevel level_from_ascii_word(std::string_view text);

// As level_from_ascii_word, upper-casing by the full Unicode rules (so a
// dotless i counts as I). Invalid UTF-8 gives Info.
LogLevel level_from_unicode_word(std::string_view text);

}  // namespace zorv

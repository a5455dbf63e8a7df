// The two line forms of a log record: a compact JSON object and a " | "
// separated text line. Pure functions, safe on any thread.
#pragma once

#include <string>

#include "zorv/log/record.h"

namespace zorv {

// Appends the record's fields as one compact JSON object, members in
// ascending name order, no line feed:
// {"event":"app","level":"INFO","message":"started","target":"app","timestamp":"1700000000.042Z"}
// Bytes that are not UTF-8 are written as U+FFFD.
void append_json_line(std::string& out, const LogRecord& record);

// Appends the text line, no line feed:
// 1700000000.042Z | INFO  | app | event=app | started | event="app"
// With `color_blocks` the line opens with the level's coloured square and " | ".
// Control characters (below U+0020, and U+007F) in the target, the event text,
// the message and field names are escaped as JSON escapes them (\n, \u001b),
// so one record is always one line; text without them is written unchanged.
void append_text_line(std::string& out, const LogRecord& record, bool color_blocks);

// The coloured square of a level (four bytes of UTF-8).
std::string_view level_square(LogLevel level) noexcept;

}  // namespace zorv

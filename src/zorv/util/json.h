// util/ — helpers every floor shares, each in one place: JSON text and the
// strict reader, number and time text, UUIDs, clocks, random bytes, URL
// parsing and redaction, saturating arithmetic, byte scans. Uses: base. Start
// reading at the header of the helper you need; json.h and url.h are the most
// used.
//
// JSON text: the library's one JSON writer and one strict JSON reader.
//
// Trees are `nlohmann::json` with its default std::map objects, so members are
// always kept in ascending byte order of their keys. The writer produces our
// own exact number and escape forms (not nlohmann's); the reader is strict
// RFC 8259 with a depth limit and 1-based line/column in its errors; its
// lexer, `JsonCursor` (json_cursor.h), is shared with shape-aware readers.
// Stateless: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zorv/base/error.h"

namespace zorv::util {

// Compact form: no spaces or line breaks, "," between members, ":" between
// name and value, members in ascending byte order of their names.
//   {"b":1,"a":[true,null]}  ->  {"a":[true,null],"b":1}
// Strings: '"' and '\' get a backslash; U+0008/9/A/C/D become \b \t \n \f \r;
// other characters below U+0020 become \u00XX (lower-case hex); everything
// else, '/' and non-ASCII included, is written unchanged. Invalid UTF-8 bytes
// in a string are written as U+FFFD.
// Integers are written in decimal; other numbers with `float_text_json`
// (1.5, 10.0, 1e+16, -0.0); a non-finite float is written as null.
// Never fails.
std::string json_compact(const nlohmann::json& value);

// Pretty form: each member or element on its own line, indented two spaces
// per level, ": " after a name, "," at line ends, "{}" and "[]" for empty
// containers, no newline after the final bracket. Same strings and numbers as
// `json_compact`.
//   {
//     "a": [],
//     "b": 1
//   }
std::string json_pretty(const nlohmann::json& value);

// Appends `text` as a JSON string literal (quotes included) to `out`.
void append_json_string(std::string& out, std::string_view text);

struct JsonParseOptions {
  // Arrays/objects nested this many levels deep are refused (128 refuses 128
  // levels and accepts 127).
  std::size_t max_depth = 128;
  // Refuse an object naming one key twice (otherwise the later member wins).
  bool reject_duplicate_keys = false;
};

// Parses the whole of `text` as exactly one JSON value. Only space, tab, LF and
// CR may surround it; anything else (a byte order mark included) fails.
// Numbers written without fraction or exponent that fit become integers
// (unsigned for 0..2^64-1, signed for -1..-2^63); "-0" and every other number
// become a double; a number too large for a double is refused.
// Fails with Serde via Error::from_json_error(description, line, column), e.g.
// "trailing characters at line 1 column 7" for "[1,2] x", "EOF while parsing
// a list at line 1 column 2" for "[1", "recursion limit exceeded at line 1
// column 128" for 128 opening brackets.
// Line and column are 1-based and name the character where reading stopped.
zorv::Result<nlohmann::json> json_parse(std::string_view text, const JsonParseOptions& options = {});

}  // namespace zorv::util

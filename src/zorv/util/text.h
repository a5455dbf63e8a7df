// Small text helpers: Unicode white space, ASCII case.
// Texts are UTF-8 byte strings; nothing here allocates unless it returns a
// std::string. Stateless, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zorv/base/utf8.h"

namespace zorv::util {

// True for the Unicode White_Space set: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c) noexcept;

// `text` without Unicode white space at either end (inner white space stays).
// Bytes that are not valid UTF-8 count as non-space.
//   " \u3000 8080 \n" -> "8080"
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;
std::string_view trim_unicode_whitespace_start(std::string_view text) noexcept;
std::string_view trim_unicode_whitespace_end(std::string_view text) noexcept;

// Only A..Z / a..z change; every other byte stays.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal when ASCII letters are compared without case ("JSON" == "json").
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// The full Unicode upper (lower) case of `text`, as the root locale maps it,
// when that is all ASCII; nothing otherwise (malformed UTF-8 included).
// Enough to compare with ASCII keywords as a Unicode case mapping would,
// without a Unicode library: "ınfo" -> "INFO" (dotless i),
// "ß" -> "SS", "Kafka" -> "kafka" (Kelvin sign), "é" -> nothing.
std::optional<std::string> unicode_upper_if_ascii(std::string_view text);
std::optional<std::string> unicode_lower_if_ascii(std::string_view text);

// UTF-8 primitives live in base/; they are part of this vocabulary too.
using zorv::append_utf8;
using zorv::decode_utf8;
using zorv::is_valid_utf8;

}  // namespace zorv::util

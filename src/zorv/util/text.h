// Small text helpers: Unicode white space, ASCII case, UTF-8 checks.
// Texts are UTF-8 byte strings; nothing here allocates unless it returns a
// std::string. Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>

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

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Decodes one UTF-8 character at `text[pos]`; returns its length in bytes and
// stores the code point, or returns 0 for an invalid or truncated sequence.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) noexcept;

// Appends the UTF-8 encoding of `c` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace zorv::util

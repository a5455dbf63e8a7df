// UTF-8 decoding and encoding: the ground every text helper stands on.
// Stateless, thread-safe, never allocates except append_utf8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Decodes one UTF-8 character at `text[pos]`; returns its length in bytes and
// stores the code point, or returns 0 for an invalid or truncated sequence.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) noexcept;

// `text` with every byte that does not start a valid sequence replaced by U+FFFD.
std::string valid_utf8_lossy(std::string_view text);

// Appends the UTF-8 encoding of `c` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace zorv

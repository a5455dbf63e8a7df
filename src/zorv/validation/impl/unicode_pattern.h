// User-supplied patterns are read as Unicode patterns: `\d`, `\s` and `\w`
// (and their negations) match any Unicode decimal digit, white space
// character or word character, as the validation rules' own patterns do.
// RE2 gives these escapes ASCII meanings, so they are rewritten into Unicode
// classes before compiling. Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zorv::validation {

// `pattern` with \d \D \s \S \w \W replaced by equivalent Unicode classes.
// Inside a bracket expression \S and \W (which cannot be written there as a
// union) keep RE2's ASCII meaning; `\b` is RE2's ASCII word boundary. Text in
// \Q...\E and every other escape are copied unchanged; a malformed pattern
// stays malformed, so RE2 still refuses it.
std::string unicode_pattern(std::string_view pattern);

}  // namespace zorv::validation

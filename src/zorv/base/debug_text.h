// Quoted text for structural (debug) forms: "…" with '"', '\', control and other
// non-printable characters escaped with a backslash (\n, \u{7f}). One line, never fails.
#pragma once

#include <string>
#include <string_view>

namespace zorv {

std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

}  // namespace zorv

// Quoted text for structural (debug) forms: "…" with '"', '\' and control
// characters escaped by a backslash. One line, never fails.
#pragma once

#include <string>
#include <string_view>

namespace zorv::util {

std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

}  // namespace zorv::util

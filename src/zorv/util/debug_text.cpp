/*
 * Turns arbitrary bytes into a double-quoted form on one line, appending to the caller's string.
 * Bytes from 0x80 up pass through unchecked, so invalid UTF-8 stays invalid.
 */
#include "zorv/util/debug_text.h"

#include <cstdio>

namespace zorv::util {

void append_debug_quote(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Unsigned, because a signed char would put bytes from 0x80 up below 0x20 and escape them.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string debug_quote(std::string_view text) {
  std::string out;
  append_debug_quote(out, text);
  return out;
}

}  // namespace zorv::util

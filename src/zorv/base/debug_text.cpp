#include "zorv/base/debug_text.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "zorv/base/utf8.h"

namespace zorv {
namespace {

// Characters shown as themselves; the rest are written as \u{…}.
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

void append_debug_quote(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t len = decode_utf8(text, i, c);
    if (len == 0) {  // invalid UTF-8 shows as the replacement character
      c = 0xFFFD;
      len = 1;
    }
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (!is_printable(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else if (len == 1 && c == 0xFFFD) {
          append_utf8(out, c);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
}

std::string debug_quote(std::string_view text) {
  std::string out;
  append_debug_quote(out, text);
  return out;
}

}  // namespace zorv

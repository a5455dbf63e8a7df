/*
 * Builds a quoted, escaped copy of a text by decoding one character at a time and choosing between
 * a short escape, a numeric escape and the original bytes. Invalid input never stops the loop,
 * since each undecodable byte is consumed singly.
 */
#include "zorv/base/debug_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "zorv/base/impl/debug_escapes.h"
#include "zorv/base/utf8.h"

namespace zorv {
namespace {

// Characters shown as themselves; the rest are written as \u{…}.
bool is_shown(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  const auto& table = impl::kDebugEscapedRanges;
  // Finds the first range starting beyond c, then tests the one before it, so the table must be
  // sorted. With ranges 10-20 and 30-40, 25 steps back to 10-20 and is shown.
  auto it = std::upper_bound(std::begin(table), std::end(table), static_cast<std::uint32_t>(c),
                             [](std::uint32_t v, const impl::CodePointRange& r) { return v < r.first; });
  return it == std::begin(table) || c > std::prev(it)->last;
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
        if (!is_shown(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          // Length 1 marks an invalid byte; a genuine U+FFFD takes three bytes and is copied
          // below.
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

#include "zorv/validation/impl/unicode_pattern.h"

namespace zorv::validation {
namespace {

// The Unicode White_Space set and the Unicode word characters (letters,
// marks, decimal and letter numbers, connector punctuation, joiners), as
// items of a bracket expression.
constexpr std::string_view kSpaceItems =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";

void append_class(std::string& out, std::string_view items, bool negated, bool in_class) {
  if (in_class) {
    out += items;
    return;
  }
  out += negated ? "[^" : "[";
  out += items;
  out += ']';
}

}  // namespace

std::string unicode_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char d = p[i + 1];
      i += 2;
      switch (d) {
        case 'd':
          out += "\\p{Nd}";
          break;
        case 'D':
          out += "\\P{Nd}";
          break;
        case 's':
          append_class(out, kSpaceItems, false, in_class);
          break;
        case 'w':
          append_class(out, kWordItems, false, in_class);
          break;
        case 'S':
        case 'W':
          if (in_class) {
            out += '\\';
            out += d;
          } else {
            append_class(out, d == 'S' ? kSpaceItems : kWordItems, true, false);
          }
          break;
        case 'Q': {
          // Quoted text runs to \E (or the end) and is copied as it stands.
          std::size_t end = p.find("\\E", i);
          std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
          out += "\\Q";
          out += p.substr(i, stop - i);
          i = stop;
          break;
        }
        default:
          out += '\\';
          out += d;
          break;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      ++i;
      if (i < p.size() && p[i] == '^') out += p[i++];
      if (i < p.size() && p[i] == ']') out += p[i++];  // a leading ']' is literal
      continue;
    }
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      std::size_t end = p.find(":]", i + 2);  // [:alpha:] and friends
      if (end != std::string_view::npos) {
        out += p.substr(i, end + 2 - i);
        i = end + 2;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

}  // namespace zorv::validation

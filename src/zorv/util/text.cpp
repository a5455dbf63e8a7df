/*
 * Trims Unicode white space and changes ASCII case in UTF-8 text. The trimmers decode one
 * character at a time from either end and return a view into the caller's bytes, so the result is
 * valid no longer than they are. The two Unicode case functions share map_if_ascii: ASCII letters
 * are mapped directly, other characters through a small table, and the first one not in that table
 * makes the whole result nothing.
 */
#include "zorv/util/text.h"

namespace zorv::util {

bool is_unicode_whitespace(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace_start(std::string_view s) noexcept {
  std::size_t i = 0;
  char32_t c;
  while (i < s.size()) {
    const std::size_t n = decode_utf8(s, i, c);
    // A length of 0 means malformed bytes: they count as text, and stopping here also keeps the
    // loop from standing still.
    if (n == 0 || !is_unicode_whitespace(c)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_unicode_whitespace_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the lead byte of the last character (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    const std::size_t n = decode_utf8(s, start, c);
    // The decoded character must end exactly at `end`. For a space followed by a stray 0x80, the
    // step back lands on the space, whose length 1 is not 2, so both bytes stay.
    if (n != end - start || !is_unicode_whitespace(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view s) noexcept {
  return trim_unicode_whitespace_end(trim_unicode_whitespace_start(s));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// The only non-ASCII characters whose full case mapping is all ASCII
// (Unicode 15): found by mapping every code point.
struct AsciiCaseMapping {
  char32_t c;
  const char* mapped;
};
constexpr AsciiCaseMapping kUpperToAscii[] = {
    {0x00DF, "SS"}, {0x0131, "I"},  {0x017F, "S"},   {0xFB00, "FF"}, {0xFB01, "FI"},
    {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
};
// U+0130 is absent because its full lower case is 'i' plus a combining dot, which is not ASCII.
constexpr AsciiCaseMapping kLowerToAscii[] = {{0x212A, "k"}};

// `upper` steers only the ASCII letters, so it must agree with the direction of `table`.
template <std::size_t N>
std::optional<std::string> map_if_ascii(std::string_view text, const AsciiCaseMapping (&table)[N], bool upper) {
  std::string out;
  // No mapping is longer than the UTF-8 bytes it replaces (U+FB03 takes 3 and gives "FFI"), so
  // this room is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      char ch = static_cast<char>(b);
      if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      out += ch;
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t len = decode_utf8(text, i, c);
    if (len == 0) return std::nullopt;
    const AsciiCaseMapping* hit = nullptr;
    for (const auto& m : table)
      if (m.c == c) hit = &m;
    if (!hit) return std::nullopt;
    out += hit->mapped;
    i += len;
  }
  return out;
}

}  // namespace

std::optional<std::string> unicode_upper_if_ascii(std::string_view text) {
  return map_if_ascii(text, kUpperToAscii, true);
}

std::optional<std::string> unicode_lower_if_ascii(std::string_view text) {
  return map_if_ascii(text, kLowerToAscii, false);
}

}  // namespace zorv::util

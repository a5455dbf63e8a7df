// The failure paths of the WHATWG basic URL parser (no base, no state
// override). Everything the parser can refuse lives in the scheme, the
// authority (credentials, host, port) and the file host; paths, queries and
// fragments are percent-encoded, never refused, so they are not read.
#include "zorv/validation/impl/whatwg_url.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "zorv/base/utf8.h"
#include "zorv/clients/lazy_library.h"
#include "zorv/util/byte_scan.h"

namespace zorv::validation {
namespace {

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Byte classes, one table look-up per byte.
enum : std::uint8_t { kTabOrNewline = 1, kForbiddenHost = 2, kForbiddenDomain = 4, kNotPlain = 8, kHyphen = 16,
                     kAuthorityEnd = 32, kSchemeTail = 64, kSpecialAuthorityEnd = 128 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : std::string_view("\t\n\r")) t[c] |= kTabOrNewline | kForbiddenHost;
  for (unsigned char c : std::string_view(" #/:<>?@[\\]^|")) t[c] |= kForbiddenHost | kForbiddenDomain;
  t[0] |= kForbiddenHost;
  for (int c = 0; c <= 0x1F; ++c) t[c] |= kForbiddenDomain;
  t['%'] |= kForbiddenDomain;
  t[0x7F] |= kForbiddenDomain;
  t['%'] |= kNotPlain;
  for (int c = 0x80; c <= 0xFF; ++c) t[c] |= kNotPlain;
  t['-'] |= kHyphen;
  for (unsigned char c : std::string_view("/?#")) t[c] |= kAuthorityEnd | kSpecialAuthorityEnd;
  t['\\'] |= kSpecialAuthorityEnd;
  for (int c = 0; c < 0x80; ++c)
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')
      t[c] |= kSchemeTail;
  return t;
}();

bool is_forbidden_domain_code_point(char c) { return kByteClass[static_cast<unsigned char>(c)] & kForbiddenDomain; }

// The union of the classes of the bytes of `s` (no branch per byte).
unsigned byte_classes(std::string_view s) {
  unsigned classes = 0;
  for (char c : s) classes |= kByteClass[static_cast<unsigned char>(c)];
  return classes;
}

// Whether `s` holds a tab, LF or CR, eight bytes at a time: a word has a zero
// byte exactly when (w - 0x01..01) & ~w & 0x80..80 is not zero.
bool has_tab_or_newline(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (has_zero(w ^ (kOnes * '\t')) | has_zero(w ^ (kOnes * '\n')) | has_zero(w ^ (kOnes * '\r'))) return true;
  }
  return byte_classes(s.substr(i)) & kTabOrNewline;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go
// everywhere. Copies only when something inside must be removed.
std::string_view preprocess(std::string_view in, std::string& storage) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  if (!has_tab_or_newline(in)) return in;
  storage.reserve(in.size());
  for (char c : in)
    if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
  return storage;
}

bool equals_lowered(std::string_view text, std::string_view lowered) {
  if (text.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != lowered[i]) return false;
  return true;
}

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 5> kSpecial = {"ftp", "http", "https", "ws", "wss"};
  for (auto s : kSpecial)
    if (equals_lowered(scheme, s)) return true;
  return false;
}

// ---- IPv4 -----------------------------------------------------------------

// An IPv4 number: decimal, "0x" hexadecimal or "0" octal. Values past 2^32
// are clamped there, which every caller refuses as out of range.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > kCap) value = kCap;
  }
  return value;
}

// Splits on '.', dropping one empty last part when there is more than one.
std::size_t split_dots(std::string_view s, std::array<std::string_view, 5>& parts, bool& too_many) {
  std::size_t n = 0;
  too_many = false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (n == parts.size()) {
      too_many = true;
      return n;
    }
    parts[n++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (n > 1 && parts[n - 1].empty()) --n;
  return n;
}

bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;  // a lone "." splits into one part after removal
    domain.remove_suffix(1);
  }
  std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

bool ipv4_valid(std::string_view domain) {
  std::array<std::string_view, 5> parts;
  bool too_many = false;
  std::size_t n = split_dots(domain, parts, too_many);
  if (too_many || n > 4) return false;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < n; ++i) {
    auto v = ipv4_number(parts[i]);
    if (!v) return false;
    numbers[i] = *v;
  }
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (numbers[i] > 255) return false;
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - n));
  return numbers[n - 1] < limit;
}

// ---- IPv6 -----------------------------------------------------------------

bool ipv6_valid(std::string_view in) {
  std::array<std::uint32_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return false;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return false;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          auto number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return false;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return false;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] = address[static_cast<std::size_t>(piece)] * 0x100 + *ipv4_piece;
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[static_cast<std::size_t>(piece)] = value;
    ++piece;
  }
  return compress || piece == 8;
}

// ---- domains ----------------------------------------------------------------

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ICU is opened on the first international host name, so processes that
// never meet one do not load it (nor its data library) at import.
struct IcuApi {
  UIDNA* (*open_uts46)(uint32_t options, UErrorCode* status);
  int32_t (*name_to_ascii)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);
  int32_t (*name_to_unicode)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);
  UCharDirection (*char_direction)(UChar32 c);
};

// ICU's exported names carry its major version ("uidna_openUTS46_72").
#define ZORV_ICU_TEXT(x) #x
#define ZORV_ICU_NAME(x) ZORV_ICU_TEXT(x)

const IcuApi* icu() {
  static const clients::LazyLibrary<IcuApi> lib(
      "ICU", {"libicuuc.so." ZORV_ICU_NAME(U_ICU_VERSION_MAJOR_NUM)},
      {ZORV_LAZY_SYMBOL(IcuApi, open_uts46, ZORV_ICU_NAME(uidna_openUTS46)),
       ZORV_LAZY_SYMBOL(IcuApi, name_to_ascii, ZORV_ICU_NAME(uidna_nameToASCII_UTF8)),
       ZORV_LAZY_SYMBOL(IcuApi, name_to_unicode, ZORV_ICU_NAME(uidna_nameToUnicodeUTF8)),
       ZORV_LAZY_SYMBOL(IcuApi, char_direction, ZORV_ICU_NAME(u_charDirection))});
  auto api = lib.get();
  return api ? *api : nullptr;
}

const UIDNA* uts46(const IcuApi& api) {
  // Nontransitional, CheckJoiners on, no STD3 rules. The hyphen and
  // DNS-length findings are masked out below; the bidirectional rule is ours.
  static const UIDNA* const instance = [&api] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = api.open_uts46(
        UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using IdnaCall = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// One UTS #46 pass (to ASCII or to Unicode); nullopt when it reports an error
// that the URL Standard does not ignore.
std::optional<std::string> run_idna(const IcuApi& api, IdnaCall call, std::string_view domain) {
  const UIDNA* idna = uts46(api);
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = call(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                     static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// The bidirectional rule for one processed label, as web browsers' URL
// parsers apply it: a label holding right-to-left letters or Arabic digits
// that starts with a left-to-right letter may hold only left-to-right
// classes before its last non-mark character; any other such label follows
// the right-to-left conditions (allowed classes, the class of its end, no
// mix of European and Arabic digits).
bool bidi_label_ok(const IcuApi& api, const std::u32string& label) {
  if (label.empty()) return true;
  bool rtl = false;
  for (char32_t c : label) {
    auto d = api.char_direction(static_cast<UChar32>(c));
    rtl = rtl || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
  }
  if (!rtl) return true;
  std::size_t last = label.size();
  while (last > 0 && api.char_direction(static_cast<UChar32>(label[last - 1])) == U_DIR_NON_SPACING_MARK) --last;
  if (last == 0) return false;
  --last;
  auto ltr_ok = [](UCharDirection d) {
    return d == U_LEFT_TO_RIGHT || d == U_EUROPEAN_NUMBER || d == U_EUROPEAN_NUMBER_SEPARATOR ||
           d == U_COMMON_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_TERMINATOR || d == U_OTHER_NEUTRAL ||
           d == U_BOUNDARY_NEUTRAL || d == U_DIR_NON_SPACING_MARK;
  };
  if (api.char_direction(static_cast<UChar32>(label[0])) == U_LEFT_TO_RIGHT) {
    for (std::size_t i = 0; i < last; ++i)
      if (!ltr_ok(api.char_direction(static_cast<UChar32>(label[i])))) return false;
    return true;
  }
  bool european = false, arabic = false;
  for (char32_t c : label) {
    auto d = api.char_direction(static_cast<UChar32>(c));
    if (d == U_LEFT_TO_RIGHT || !(ltr_ok(d) || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC ||
                                  d == U_ARABIC_NUMBER))
      return false;
    european = european || d == U_EUROPEAN_NUMBER;
    arabic = arabic || d == U_ARABIC_NUMBER;
  }
  auto end = api.char_direction(static_cast<UChar32>(label[last]));
  if (end != U_RIGHT_TO_LEFT && end != U_RIGHT_TO_LEFT_ARABIC && end != U_EUROPEAN_NUMBER && end != U_ARABIC_NUMBER)
    return false;
  return !(european && arabic);
}

bool bidi_ok(const IcuApi& api, std::string_view unicode_domain) {
  std::u32string label;
  for (std::size_t i = 0; i <= unicode_domain.size();) {
    if (i == unicode_domain.size() || unicode_domain[i] == '.') {
      if (!bidi_label_ok(api, label)) return false;
      label.clear();
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t n = decode_utf8(unicode_domain, i, c);
    if (n == 0) return false;
    label.push_back(c);
    i += n;
  }
  return true;
}

bool has_ace_label(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::string_view label = domain.substr(start, 4);
    if (label.size() == 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-')
      return true;
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// ASCII, no percent sign, no "xn--" label: domain to ASCII only lower-cases.
// `classes` is byte_classes(domain).
bool is_plain_domain(std::string_view domain, unsigned classes) {
  if (classes & kNotPlain) return false;
  return !domain.empty() && !((classes & kHyphen) && has_ace_label(domain));
}

// Domain to ASCII with beStrict false; nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  bool plain = !has_ace_label(domain);
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    ascii.reserve(domain.size());
    for (char c : domain) ascii.push_back(lower(c));
  } else {
    const IcuApi* api = icu();
    if (!api) return std::nullopt;
    auto unicode = run_idna(*api, api->name_to_unicode, domain);
    if (!unicode || !bidi_ok(*api, *unicode)) return std::nullopt;
    auto converted = run_idna(*api, api->name_to_ascii, domain);
    if (!converted) return std::nullopt;
    ascii = std::move(*converted);
  }
  if (ascii.empty()) return std::nullopt;
  for (char c : ascii)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  return ascii;
}

bool host_valid(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return ipv6_valid(input.substr(1, input.size() - 2));
  }
  const unsigned classes = byte_classes(input);
  if (!special) return !(classes & kForbiddenHost);
  if (is_plain_domain(input, classes)) {
    // Lower-casing changes no answer below (hex digits and "0x" are read in
    // either case), so the host is judged where it stands.
    if (classes & kForbiddenDomain) return false;
    return ends_in_number(input) ? ipv4_valid(input) : true;
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return false;
  if (ends_in_number(*ascii)) return ipv4_valid(*ascii);
  return true;
}

// `rest` follows the "//" (or, for special schemes, any run of slashes).
bool authority_valid(std::string_view rest, bool special) {
  std::size_t end = 0;
  const std::uint8_t stop = special ? kSpecialAuthorityEnd : kAuthorityEnd;
  while (end < rest.size() && !(kByteClass[static_cast<unsigned char>(rest[end])] & stop)) ++end;
  std::string_view authority = rest.substr(0, end);
  std::size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_port.empty()) return false;

  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    char c = host_port[i];
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  if (colon == std::string_view::npos) {
    if (special && host_port.empty()) return false;
    return host_valid(host_port, special);
  }
  std::string_view host = host_port.substr(0, colon);
  if (host.empty()) return false;
  if (!host_valid(host, special)) return false;
  std::uint32_t port = 0;
  for (char c : host_port.substr(colon + 1)) {
    if (!is_digit(c)) return false;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return false;
  }
  return true;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// After "file:".
bool file_valid(std::string_view rest) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return true;  // a path
  rest.remove_prefix(2);
  std::size_t end = 0;
  while (end < rest.size() && !slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view host = rest.substr(0, end);
  if (host.empty() || is_windows_drive_letter(host)) return true;
  return host_valid(host, true);
}

// The whole check: preprocessing, then every failure path. Kept out of line so
// the quick path saves few registers.
[[gnu::noinline]] bool valid_by_full_parse(std::string_view input) {
  std::string storage;
  std::string_view s = preprocess(input, storage);
  if (s.empty() || !is_alpha(s[0])) return false;  // no scheme, and there is no base
  std::size_t i = 1;
  while (i < s.size() && (kByteClass[static_cast<unsigned char>(s[i])] & kSchemeTail)) ++i;
  if (i == s.size() || s[i] != ':') return false;
  std::string_view scheme = s.substr(0, i);
  std::string_view rest = s.substr(i + 1);

  if (equals_lowered(scheme, "file")) return file_valid(rest);
  if (is_special_scheme(scheme)) {
    std::size_t j = 0;
    while (j < rest.size() && (rest[j] == '/' || rest[j] == '\\')) ++j;
    return authority_valid(rest.substr(j), true);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') return authority_valid(rest.substr(2), false);
  return true;  // a path, or an opaque path
}

// ---- the quick path ---------------------------------------------------------
// Most URLs are a special scheme, a plain ASCII host and perhaps credentials
// and a port. These are judged in one pass over the bytes up to the end of the
// authority that stops only at the bytes that are not letters, digits or
// dots; anything else (brackets, '%', non-ASCII, controls, spaces, tabs or
// line breaks where they could matter, "xn--" labels, IPv4 forms other than
// plain dotted decimal) is left to the full parse. Bytes after the authority
// are never read, as no path, query or fragment is refused, and tabs or line
// breaks there change nothing before them.

enum class Quick { kInvalid, kValid, kUndecided };

Quick verdict(bool valid) { return valid ? Quick::kValid : Quick::kInvalid; }

// Byte classes inside a special URL's authority.
enum : std::uint8_t { kPlain = 1, kStop = 2, kEnd = 4, kDomainHyphen = 8, kDomainForbidden = 16 };
constexpr std::array<std::uint8_t, 256> kAuthorityByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c)
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '.') t[c] |= kPlain;
  for (int c = 0; c <= 0x20; ++c) t[c] |= kStop;
  for (int c = 0x7F; c <= 0xFF; ++c) t[c] |= kStop;
  for (unsigned char c : std::string_view("%[]")) t[c] |= kStop;
  for (unsigned char c : std::string_view("/?#\\")) t[c] |= kEnd;
  t['-'] |= kDomainHyphen;
  for (unsigned char c : std::string_view("<>^|")) t[c] |= kDomainForbidden;
  return t;
}();

unsigned authority_class(char c) { return kAuthorityByte[static_cast<unsigned char>(c)]; }

// Letters, digits and dots: the bytes a usual host name is made of.
struct PlainHostByte {
  static bool continues(unsigned char c) { return (kAuthorityByte[c] & kPlain) != 0; }
#if defined(__SSE2__)
  static unsigned stop_bits(const void* block) {
    const __m128i v = util::load16(block);
    return util::clear_lanes(
        _mm_or_si128(_mm_or_si128(util::ascii_letters(v), util::ascii_digits(v)), _mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
  }
#endif
};

// The first byte at or after `p` that is not a letter, digit or dot, or `end`.
[[gnu::always_inline]] inline const char* skip_plain(const char* begin, const char* p, const char* end) {
  return util::skip_run<PlainHostByte>(begin, p, end);
}

// Dotted decimal without leading zeros, the usual way to write an IPv4 host;
// other forms (octal, hex, empty or extra parts) are undecided.
Quick dotted_decimal(std::string_view host) {
  const char* p = host.data();
  const char* end = p + host.size();
  bool small_parts = true;  // every part before the last below 256
  for (unsigned dots = 0;; ++dots, ++p) {
    const char* first = p;
    std::uint64_t value = 0;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) value = value * 10 + d;
    const std::ptrdiff_t digits = p - first;
    if (digits == 0 || digits > 10 || (digits > 1 && *first == '0')) return Quick::kUndecided;
    if (p == end) return verdict(small_parts && value < (std::uint64_t{1} << (8 * (4 - dots))));
    if (*p != '.' || dots == 3) return Quick::kUndecided;
    small_parts = small_parts && value < 256;
  }
}

// A special URL's host made of plain bytes, hyphens and the punctuation a
// domain may hold; `classes` is the union of the authority classes of its
// bytes other than letters, digits and dots.
Quick quick_host(std::string_view host, unsigned classes) {
  if (host.empty()) return Quick::kInvalid;
  if ((classes & kDomainHyphen) && has_ace_label(host)) return Quick::kUndecided;
  if (classes & kDomainForbidden) return Quick::kInvalid;
  // A last label that is a number ends in a digit, a hex letter or the x of "0x".
  char last = host.back();
  if (last == '.' && host.size() > 1) last = host[host.size() - 2];
  if (!is_hex(last) && (last | 0x20) != 'x') return Quick::kValid;
  Quick ipv4 = dotted_decimal(host);
  if (ipv4 != Quick::kUndecided) return ipv4;
  return verdict(!ends_in_number(host) || ipv4_valid(host));
}

// The authority of a special URL, from after the slashes to the end of input.
// Each '@' starts the host anew: everything before the last one is
// credentials, which are never refused.
Quick quick_special_authority(const char* begin, const char* p, const char* end) {
  const char* host = p;
  const char* colon = nullptr;
  unsigned classes = 0;
  for (;; ++p) {
    p = skip_plain(begin, p, end);
    if (p == end) break;
    const unsigned c = authority_class(*p);
    if (c & kEnd) break;
    if (*p == '@') {
      host = p + 1;
      colon = nullptr;
      classes = 0;
    } else if (*p == ':') {
      if (!colon) colon = p;
    } else if (c & kStop) {
      return Quick::kUndecided;  // controls and spaces may be removed; the rest needs the full parse
    } else {
      classes |= c;
    }
  }
  if (colon) {
    std::uint32_t port = 0;
    for (const char* d = colon + 1; d != p; ++d) {
      if (!is_digit(*d)) return Quick::kInvalid;
      port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(*d - '0'), 65536);
    }
    if (port > 65535) return Quick::kInvalid;
  }
  return quick_host(std::string_view(host, static_cast<std::size_t>((colon ? colon : p) - host)), classes);
}

enum class SchemeKind { kOther, kSpecial, kFile };

// The first bytes of a scheme, lower-cased: `scheme` holds only letters,
// digits, '+', '-' and '.', so OR-ing 0x20 changes no other byte into a letter.
template <std::size_t N>
auto lowered_word(const char* p) {
  using Word = std::conditional_t<N == 2, std::uint16_t, std::uint32_t>;
  Word w;
  std::memcpy(&w, p, N);
  return static_cast<Word>(w | static_cast<Word>(0x20202020u));
}
template <std::size_t N>
constexpr auto word_of(const char (&text)[N + 1]) {
  using Word = std::conditional_t<N == 2, std::uint16_t, std::uint32_t>;
  std::array<char, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = text[i];
  return std::bit_cast<Word>(bytes);
}

SchemeKind scheme_kind(std::string_view scheme) {
  const char* p = scheme.data();
  switch (scheme.size()) {
    case 2:
      return lowered_word<2>(p) == word_of<2>("ws") ? SchemeKind::kSpecial : SchemeKind::kOther;
    case 3: {
      const auto head = lowered_word<2>(p);
      const char tail = static_cast<char>(p[2] | 0x20);
      return (head == word_of<2>("ft") && tail == 'p') || (head == word_of<2>("ws") && tail == 's')
                 ? SchemeKind::kSpecial
                 : SchemeKind::kOther;
    }
    case 4: {
      const auto word = lowered_word<4>(p);
      if (word == word_of<4>("http")) return SchemeKind::kSpecial;
      return word == word_of<4>("file") ? SchemeKind::kFile : SchemeKind::kOther;
    }
    case 5:
      return lowered_word<4>(p) == word_of<4>("http") && (p[4] | 0x20) == 's' ? SchemeKind::kSpecial
                                                                             : SchemeKind::kOther;
    default:
      return SchemeKind::kOther;
  }
}

bool may_be_removed(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kTabOrNewline) != 0; }

Quick quick_verdict(std::string_view s) {
  if (s.empty()) return Quick::kInvalid;
  // Leading controls and spaces are trimmed by the full parse.
  if (!is_alpha(s[0])) return static_cast<unsigned char>(s[0]) <= 0x20 ? Quick::kUndecided : Quick::kInvalid;
  const char* begin = s.data();
  const char* end = begin + s.size();
  const char* p = skip_plain(begin, begin + 1, end);
  while (p != end && (*p == '+' || *p == '-')) p = skip_plain(begin, p + 1, end);
  if (p == end) return Quick::kInvalid;
  if (*p != ':') return may_be_removed(*p) ? Quick::kUndecided : Quick::kInvalid;
  const SchemeKind kind = scheme_kind(std::string_view(begin, static_cast<std::size_t>(p - begin)));
  ++p;
  if (kind == SchemeKind::kSpecial) {
    if (end - p >= 2 && p[0] == '/' && p[1] == '/') p += 2;
    while (p != end && (*p == '/' || *p == '\\')) ++p;
    return quick_special_authority(begin, p, end);
  }
  if (kind == SchemeKind::kFile) return Quick::kUndecided;
  // An opaque path or a path unless "//" begins an authority.
  if (p == end || (*p != '/' && !may_be_removed(*p))) return Quick::kValid;
  if (*p == '/' && (p + 1 == end || (p[1] != '/' && !may_be_removed(p[1])))) return Quick::kValid;
  return Quick::kUndecided;
}

}  // namespace

bool is_valid_whatwg_url(std::string_view input) {
  switch (quick_verdict(input)) {
    case Quick::kValid:
      return true;
    case Quick::kInvalid:
      return false;
    case Quick::kUndecided:
      break;
  }
  return valid_by_full_parse(input);
}

bool is_valid_whatwg_url_full(std::string_view input) { return valid_by_full_parse(input); }

}  // namespace zorv::validation

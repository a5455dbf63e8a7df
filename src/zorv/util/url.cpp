#include "zorv/util/url.h"

namespace zorv::util {
namespace {

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view s) noexcept {
  if (s.empty() || !is_alpha(s.front())) return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool is_reg_name_char(char c) noexcept {
  return is_alpha(c) || is_digit(c) || std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// host [ ":" port ], host a registered name, an IPv4 address or a bracketed
// IPv6 literal, port all digits.
bool is_host_port(std::string_view s) noexcept {
  std::size_t i = 0;
  if (!s.empty() && s.front() == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : s.substr(1, close - 1))
      if (!is_alpha(c) && !is_digit(c) && c != ':' && c != '.' && c != '%') return false;
    i = close + 1;
  } else {
    while (i < s.size() && is_reg_name_char(s[i])) ++i;
    if (i == 0) return false;
  }
  if (i == s.size()) return true;
  if (s[i] != ':') return false;
  for (char c : s.substr(i + 1))
    if (!is_digit(c)) return false;
  return true;
}

std::string_view before_query(std::string_view s) noexcept { return s.substr(0, s.find_first_of("?#")); }

}  // namespace

std::string redact_url(std::string_view url) {
  std::string_view scheme;
  std::string_view rest = url;
  if (const std::size_t sep = url.find("://"); sep != std::string_view::npos && is_scheme(url.substr(0, sep))) {
    scheme = url.substr(0, sep + 3);
    rest = url.substr(sep + 3);
  }

  // A URL that parses: its authority holds at most one '@' and ends at the
  // first '/', '?' or '#'; an '@' further on belongs to the path or query,
  // unless the authority holds a ':' (a password holding '/', '?' or '#'
  // reads as "user:digits" followed by a path).
  if (!scheme.empty()) {
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = authority.find('@');
    const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    const bool later_at = rest.find('@', authority.size()) != std::string_view::npos;
    if (host_port.find('@') == std::string_view::npos && is_host_port(host_port) &&
        !(later_at && authority.find(':') != std::string_view::npos)) {
      std::string out(scheme);
      out += host_port;
      out += before_query(rest.substr(authority.size()));
      return out;
    }
  }

  // Anything else may carry a password holding any character, scheme part
  // included: all up to the last '@' goes.
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos) {
    std::string out(url.substr(0, url.size() - rest.size()));
    out += before_query(rest);
    return out;
  }
  std::string out(scheme);
  out += before_query(rest.substr(at + 1));
  return out;
}

}  // namespace zorv::util

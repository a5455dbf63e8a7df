/*
 * Takes URLs and hosts apart so that messages can name an endpoint without repeating user
 * information, paths or unresolved host names. inspect_url checks the scheme, user information,
 * host and port in that order and stops at the first fault, leaving its reason in `wrong`;
 * redact_url prints either the accepted parts or that reason. IP addresses are shown even when
 * unresolved, but their zone is replaced. shown_endpoint applies the same rules to a separate host
 * and port, while hide_unresolved_host and hide_zones work on finished message text.
 */
#include "zorv/util/url.h"

#include <arpa/inet.h>

#include <array>

namespace zorv::util {
namespace {

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view s) noexcept {
  if (s.empty() || !is_alpha(s.front())) return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// `s` is the lower-case scheme `k`, in any case.
bool is_scheme_named(std::string_view s, std::string_view k) noexcept {
  if (k.size() != s.size()) return false;
  // Setting bit 0x20 lowers ASCII letters. The names passed as `k` hold letters only, and no other
  // byte turns into a letter this way, so nothing else can match.
  for (std::size_t i = 0; i < k.size(); ++i)
    if ((s[i] | 0x20) != k[i]) return false;
  return true;
}

// Only these are shown: any other text before a ':' may be the first half
// of a password ("hunter:2").
bool is_known_scheme(std::string_view s) noexcept {
  static constexpr std::array<std::string_view, 15> kKnown = {
      "http", "https", "ws",    "wss",   "redis",      "rediss", "amqp", "amqps",
      "grpc", "grpcs", "mysql", "postgres", "postgresql", "sqlite", "memory"};
  for (std::string_view k : kKnown)
    if (is_scheme_named(s, k)) return true;
  return false;
}

// RFC 3986 userinfo: unreserved / pct-encoded / sub-delims / ":".
bool is_user_info(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: in "a%4" the '%' is at 1 and 1 + 2 reaches the
      // size 3, so it is refused.
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
    } else if (!is_alpha(c) && !is_digit(c) && std::string_view("-._~!$&'()*+,;=:").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool is_host_name(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// An IPv6 address as text: hex digits, ':' and '.', then maybe a zone (a
// name) after `zone_mark`: "%25" inside a URL's brackets, '%' elsewhere.
bool is_ipv6_text(std::string_view s, std::string_view zone_mark) noexcept {
  const std::size_t zone = s.find(zone_mark);
  const std::string_view address = s.substr(0, zone);
  // Without this, a name made of hex letters such as "cafe" would pass as an address. Only the
  // shape is checked here; inet_pton does the real parsing elsewhere.
  if (address.find(':') == std::string_view::npos) return false;
  for (char c : address)
    if (!is_hex(c) && c != ':' && c != '.') return false;
  if (zone != std::string_view::npos && !is_host_name(s.substr(zone + zone_mark.size()))) return false;
  return true;
}

bool is_ipv6_address(std::string_view s) {
  if (s.find(':') == std::string_view::npos || s.size() >= 64) return false;
  const std::string text(s);
  unsigned char buf[16];
  return inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// The AMQP URI form reads an empty host as the broker on localhost.
bool takes_empty_host(std::string_view scheme) noexcept {
  return is_scheme_named(scheme, "amqp") || is_scheme_named(scheme, "amqps");
}

// The host of a URL that parsed, as messages show it.
std::string shown_url_host(std::string_view host, bool host_resolved) {
  if (host.empty()) return {};
  if (!host_resolved && !is_ip_literal(host)) return std::string(kHiddenHost);
  const std::size_t zone = host.find("%25");
  if (zone == std::string_view::npos) return std::string(host);
  // The cut takes the closing bracket along with the zone, so it is put back: "[fe80::1%25eth0]"
  // keeps "[fe80::1%25", then gets the replacement and "]".
  return std::string(host.substr(0, zone + 3)) + std::string(kHiddenZone) + "]";
}

constexpr std::string_view kNoSlashes = "no '//' after the scheme";

std::string unparsed_text(const ShownUrl& shown) {
  std::string out;
  if (!shown.scheme.empty()) {
    out += shown.scheme;
    // The slashes are printed only if the URL had them. The scheme is empty when it was itself at
    // fault, and then just the reason in angle brackets appears.
    out += shown.wrong == kNoSlashes ? ":" : "://";
  }
  out += '<';
  out += shown.wrong;
  out += '>';
  return out;
}

}  // namespace

ShownUrl inspect_url(std::string_view url) {
  ShownUrl out;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url.front())) {
    out.wrong = "no scheme";
    return out;
  }
  const std::string_view scheme = url.substr(0, colon);
  if (!is_scheme(scheme)) {
    out.wrong = "malformed scheme";
    return out;
  }
  if (!is_known_scheme(scheme)) {
    out.wrong = "unknown scheme";
    return out;
  }
  // Set only after the scheme is known, since unparsed_text repeats it: "hunter:2" has already
  // left as an unknown scheme with its text unshown.
  out.scheme = scheme;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) {
    out.wrong = kNoSlashes;
    return out;
  }
  rest.remove_prefix(2);

  // What follows the authority is never shown, whatever it holds.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos && !is_user_info(authority.substr(0, at))) {
    out.wrong = "malformed user information";
    return out;
  }
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host;
  std::string_view after_host;
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || !is_ipv6_text(host_port.substr(1, close - 1), "%25")) {
      out.wrong = "malformed host";
      return out;
    }
    host = host_port.substr(0, close + 1);
    after_host = host_port.substr(close + 1);
  } else {
    // An IPv6 address without brackets does not get through: "fe80::1" splits into host "fe80" and
    // port ":1", which is malformed.
    const std::size_t port_colon = host_port.find(':');
    host = host_port.substr(0, port_colon);
    after_host = host_port.substr(host.size());
    if (host.empty() && !takes_empty_host(scheme)) {
      out.wrong = "no host";
      return out;
    }
    if (!host.empty() && !is_host_name(host)) {
      out.wrong = "malformed host";
      return out;
    }
  }
  std::string_view port;
  if (!after_host.empty()) {
    // Only a bracketed host can fail this, as in "[::1]x"; the other branch cuts at the colon
    // itself.
    if (after_host.front() != ':') {
      out.wrong = "malformed host";
      return out;
    }
    port = after_host.substr(1);
    // A colon with nothing after it is refused as well, because port_value takes no empty text.
    if (!port_value(port)) {
      out.wrong = "malformed port";
      return out;
    }
  }
  // Filled in only once every check has passed, so a refused URL carries no host or port from
  // here.
  out.host = host;
  out.port = port;
  return out;
}

std::string redact_url(std::string_view url, bool host_resolved) {
  const ShownUrl shown = inspect_url(url);
  if (!shown.parsed()) return unparsed_text(shown);
  std::string out(shown.scheme);
  out += "://";
  out += shown_url_host(shown.host, host_resolved);
  if (!shown.port.empty()) {
    out += ':';
    out += shown.port;
  }
  return out;
}

std::string shown_endpoint(std::string_view host, unsigned port, bool host_resolved) {
  std::string out;
  if (!host_resolved && !is_ip_literal(host)) {
    out = kHiddenHost;
  } else if (host.find(':') != std::string_view::npos) {
    // Brackets are taken off so that they are not doubled below. "fe80::1%eth0" and
    // "[fe80::1%25eth0]" then give the same text, as everything after the '%' is replaced.
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    const std::size_t zone = host.find('%');
    out = "[" + std::string(host.substr(0, zone));
    if (zone != std::string_view::npos) out += "%" + std::string(kHiddenZone);
    out += "]";
  } else {
    out = host;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string hide_unresolved_host(std::string text, std::string_view host) {
  // An empty host would otherwise match every pair of empty quotes.
  if (host.empty()) return text;
  for (const char quote : {'"', '\''}) {
    const std::string quoted = quote + std::string(host) + quote;
    const std::string stand_in = quote + std::string(kHiddenHost) + quote;
    // Only the quoted host is replaced, so a host "db" leaves "dbname" alone. The search resumes
    // after the inserted text, so that text is not searched again.
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + stand_in.size()))
      text.replace(at, quoted.size(), stand_in);
  }
  return text;
}

std::string hide_zones(std::string text) {
  constexpr std::size_t kLongestAddress = 45;  // "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"
  auto in_address = [](char c) { return is_hex(c) || c == ':' || c == '.'; };
  auto in_zone = [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '_' || c == '.' || c == '~'; };
  for (std::size_t mark = text.find('%'); mark != std::string::npos; mark = text.find('%', mark + 1)) {
    // Walks back over characters an address may hold, which can take in too much; the loop below
    // then drops characters from the left until the rest parses. For "at:fe80::1%eth0" it tries
    // ":fe80::1", then "fe80::1".
    std::size_t first = mark;
    while (first > 0 && mark - first < kLongestAddress && in_address(text[first - 1])) --first;
    // The longest run before the '%' that is an address ("at:fe80::1" holds "fe80::1").
    bool address = false;
    while (first < mark && !(address = is_ipv6_address(std::string_view(text).substr(first, mark - first)))) ++first;
    std::size_t end = mark + 1;
    while (end < text.size() && in_zone(text[end])) ++end;
    // A '%' with no address before it, as in "50% done", or with no zone after it stays as it is.
    if (!address || end == mark + 1) continue;
    text.replace(mark + 1, end - mark - 1, kHiddenZone);
    // Leaves `mark` on the last inserted character, so the next search starts just past the
    // replacement.
    mark += kHiddenZone.size();
  }
  return text;
}

bool is_host(std::string_view host) noexcept {
  if (host.starts_with('[') && host.ends_with(']')) return is_ipv6_text(host.substr(1, host.size() - 2), "%25");
  return is_host_name(host) || is_ipv6_text(host, "%");
}

bool is_ip_literal(std::string_view host) noexcept {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // The zone goes first because inet_pton does not take one; cutting at '%' covers both "%eth0"
  // and "%25eth0".
  host = host.substr(0, host.find('%'));
  if (host.empty() || host.size() >= 64) return false;
  const std::string text(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// RFC 3986 writes a port as *DIGIT, so leading zeros are part of the form.
std::optional<std::uint16_t> port_value(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    // `value` is at most 65535 before this step, so it reaches 655359 at most and cannot wrap.
    // "00080" gives 80, and "0" is accepted.
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;  // before it can overflow
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace zorv::util

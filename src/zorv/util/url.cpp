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

// Only these are shown: any other text before a ':' may be the first half
// of a password ("hunter:2").
bool is_known_scheme(std::string_view s) noexcept {
  static constexpr std::array<std::string_view, 15> kKnown = {
      "http", "https", "ws",    "wss",   "redis",      "rediss", "amqp", "amqps",
      "grpc", "grpcs", "mysql", "postgres", "postgresql", "sqlite", "memory"};
  for (std::string_view k : kKnown) {
    if (k.size() != s.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = (s[i] | 0x20) == k[i];
    if (same) return true;
  }
  return false;
}

// RFC 3986 userinfo: unreserved / pct-encoded / sub-delims / ":".
bool is_user_info(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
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

// The inside of "[...]": hex digits, ':' and '.', a zone after "%25".
bool is_ipv6_text(std::string_view s) noexcept {
  const std::size_t zone = s.find("%25");
  const std::string_view address = s.substr(0, zone);
  if (address.find(':') == std::string_view::npos) return false;
  for (char c : address)
    if (!is_hex(c) && c != ':' && c != '.') return false;
  if (zone != std::string_view::npos && !is_host_name(s.substr(zone + 3))) return false;
  return true;
}

bool is_port(std::string_view s) noexcept {
  if (s.empty() || s.size() > 5) return false;
  unsigned value = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

constexpr std::string_view kNoSlashes = "no '//' after the scheme";

std::string unparsed_text(const ShownUrl& shown) {
  std::string out;
  if (!shown.scheme.empty()) {
    out += shown.scheme;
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
  out.scheme = scheme;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) {
    out.wrong = kNoSlashes;
    return out;
  }
  rest.remove_prefix(2);

  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const bool later_at = rest.find('@', authority.size()) != std::string_view::npos;
  const std::size_t at = authority.rfind('@');
  if ((later_at && authority.find(':') != std::string_view::npos) ||
      (at != std::string_view::npos && !is_user_info(authority.substr(0, at)))) {
    out.wrong = "malformed user information";
    return out;
  }
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host;
  std::string_view after_host;
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || !is_ipv6_text(host_port.substr(1, close - 1))) {
      out.wrong = "malformed host";
      return out;
    }
    host = host_port.substr(0, close + 1);
    after_host = host_port.substr(close + 1);
  } else {
    const std::size_t port_colon = host_port.find(':');
    host = host_port.substr(0, port_colon);
    after_host = host_port.substr(host.size());
    if (host.empty()) {
      out.wrong = "no host";
      return out;
    }
    if (!is_host_name(host)) {
      out.wrong = "malformed host";
      return out;
    }
  }
  std::string_view port;
  if (!after_host.empty()) {
    if (after_host.front() != ':') {
      out.wrong = "malformed host";
      return out;
    }
    port = after_host.substr(1);
    if (!is_port(port)) {
      out.wrong = "malformed port";
      return out;
    }
  }
  out.host = host;
  out.port = port;
  return out;
}

std::string redact_url(std::string_view url, bool host_resolved) {
  const ShownUrl shown = inspect_url(url);
  if (!shown.parsed()) return unparsed_text(shown);
  std::string out(shown.scheme);
  out += "://";
  if (host_resolved || is_ip_literal(shown.host)) {
    out += shown.host;
  } else {
    out += kHiddenHost;
  }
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
  } else if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    out = "[" + std::string(host) + "]";
  } else {
    out = host;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string hide_unresolved_host(std::string text, std::string_view host) {
  if (host.empty()) return text;
  for (const char quote : {'"', '\''}) {
    const std::string quoted = quote + std::string(host) + quote;
    const std::string stand_in = quote + std::string(kHiddenHost) + quote;
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + stand_in.size()))
      text.replace(at, quoted.size(), stand_in);
  }
  return text;
}

bool is_host(std::string_view host) noexcept {
  if (host.starts_with('[') && host.ends_with(']')) return is_ipv6_text(host.substr(1, host.size() - 2));
  return is_host_name(host) || is_ipv6_text(host);
}

bool is_ip_literal(std::string_view host) noexcept {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  host = host.substr(0, host.find('%'));
  if (host.empty() || host.size() >= 64) return false;
  const std::string text(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace zorv::util

// The one URL redactor: it decides what of a URL or address an error text,
// log record or repr may show, and every reporter goes through it.
//
// A URL that parses shows its scheme, host and port only, never its user
// information, path, query or fragment. Anything else is never echoed: a
// message names the part that is wrong and shows at most the scheme. The
// parse is stricter than RFC 3986 where a password may hide: the scheme must
// be one this library speaks, a host is a name of letters, digits, '-', '_'
// and '.' or an IP literal, and an '@' after an authority holding a ':' makes
// the user information malformed (a password holding '/', '?' or '#'). A host
// name shows only once it was looked up and found: until then it may be a
// password written where the host goes ("redis://hunter2"), and `kHiddenHost`
// stands in its place. An address (IP literal) always shows. Stateless,
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zorv::util {

// What a message may take of a URL; the views point into the inspected text.
struct ShownUrl {
  // Empty when the URL parsed; else what is wrong, worded for a message:
  // "no scheme", "malformed scheme", "unknown scheme", "no '//' after the
  // scheme", "malformed user information", "no host", "malformed host",
  // "malformed port".
  std::string_view wrong;
  std::string_view scheme;  // as written, when it is a known one (even if `wrong` is set)
  std::string_view host;    // parsed only: as written, an IPv6 literal in brackets
  std::string_view port;    // parsed only: the digits, empty when none was written

  bool parsed() const noexcept { return wrong.empty(); }
};

// Reads `url` as the redactor does. Never fails.
ShownUrl inspect_url(std::string_view url);

// What stands for a host name that was not looked up, or not found.
inline constexpr std::string_view kHiddenHost = "<host name>";

// `url` as messages show it; `host_resolved` says its host name was looked
// up and found:
//   "redis://:pw@10.0.0.5:6379/0"          -> "redis://10.0.0.5:6379"
//   "https://api.example/cb?code=abc#t=1"  -> "https://<host name>"
//                          (host_resolved) -> "https://api.example"
//   "redis://:pw"                          -> "redis://<no host>"
//   "redis://u:ab/pw@host:1"               -> "redis://<malformed user information>"
//   "hunter2"                              -> "<no scheme>"
std::string redact_url(std::string_view url, bool host_resolved = false);

// "host:port" as messages show a server (an IPv6 `host` given without
// brackets gets them); a host name that was not found shows as kHiddenHost:
// "<host name>:6379".
std::string shown_endpoint(std::string_view host, unsigned port, bool host_resolved);

// `text` (a driver's message about a failed lookup of `host`) with each
// quoted `host` ("host" or 'host') replaced by kHiddenHost.
std::string hide_unresolved_host(std::string text, std::string_view host);

// A host the redactor shows: a name of letters, digits, '-', '_' and '.', or
// an IPv6 literal (brackets optional). Empty is not a host.
bool is_host(std::string_view host) noexcept;

// An IPv4 or IPv6 address written as numbers (brackets optional): a host that
// needs no resolving.
bool is_ip_literal(std::string_view host) noexcept;

}  // namespace zorv::util

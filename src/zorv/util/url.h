// The one URL redactor: it decides what of a URL or address an error text,
// log record or repr may show, and every reporter goes through it.
//
// A URL that parses shows its scheme, host and port only, never its user
// information, path, query or fragment. Anything else is never echoed: a
// message names the part that is wrong and shows at most the scheme.
//
// The parse follows RFC 3986: the authority ends at the first '/', '?' or
// '#', so an '@' after it (in a path or query) is not user information. It
// is stricter where a password may hide: the scheme must be one this library
// speaks, user information holds only the characters RFC 3986 allows there
// (one '@' ends it), and a host is a name of letters, digits, '-', '_' and
// '.', an IP literal, or (amqp and amqps only, as the AMQP URI form has it)
// empty, which means the broker on localhost. So the ways a password is
// written by mistake show as follows:
//   - holding an '@' or a space, or encoded wrongly: "<malformed user information>";
//   - holding an unencoded '/', '?' or '#': the authority ends there, so the
//     text before it reads as host and port and the rest, with the secret,
//     as path, query or fragment, which never show: "redis://u:ab/pw@h:1"
//     shows "redis://<malformed port>"; "redis://u:12/pw@h:1" shows
//     "redis://<host name>:12" (digits before the '/' read as a port);
//   - where the host goes: a host name, shown only once it was looked up and
//     found (until then `kHiddenHost` stands in its place), or "<malformed
//     host>", "<malformed port>", "<no host>";
//   - as an IPv6 zone ("[fe80::1%25pw]"): a zone is a name that is never
//     looked up, so it never shows: `kHiddenZone` stands in its place.
// An address (IP literal) shows, its zone as `kHiddenZone`. Stateless,
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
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
  // Parsed only: as written, an IPv6 literal in brackets (with its zone, if
  // any, after "%25"); empty for amqp and amqps when none was written.
  std::string_view host;
  // Parsed only: the digits as written, leading zeros included ("026399"),
  // of a value up to 65535; empty when none was written.
  std::string_view port;

  bool parsed() const noexcept { return wrong.empty(); }
};

// Reads `url` as the redactor does. Never fails.
ShownUrl inspect_url(std::string_view url);

// What stands for a host name that was not looked up, or not found.
inline constexpr std::string_view kHiddenHost = "<host name>";

// What stands for the zone of an IPv6 address ("fe80::1%<zone>"), always.
inline constexpr std::string_view kHiddenZone = "<zone>";

// `url` as messages show it; `host_resolved` says its host name was looked
// up and found:
//   "redis://:pw@10.0.0.5:6379/0"          -> "redis://10.0.0.5:6379"
//   "https://api.example/cb?code=abc#t=1"  -> "https://<host name>"
//                          (host_resolved) -> "https://api.example"
//   "http://127.0.0.1:50051/x@y"           -> "http://127.0.0.1:50051"
//   "redis://[fe80::1%25eth0]:6379/0"      -> "redis://[fe80::1%25<zone>]:6379"
//   "amqp://u:p@/vh"                       -> "amqp://"
//   "redis://:pw"                          -> "redis://<no host>"
//   "redis://u:a@b@host:1"                 -> "redis://<malformed user information>"
//   "redis://u:ab/pw@host:1"               -> "redis://<malformed port>"
//   "hunter2"                              -> "<no scheme>"
std::string redact_url(std::string_view url, bool host_resolved = false);

// "host:port" as messages show a server (an IPv6 `host` given without
// brackets gets them, its zone shows as kHiddenZone); a host name that was
// not found shows as kHiddenHost: "<host name>:6379", "[fe80::1%<zone>]:6379".
std::string shown_endpoint(std::string_view host, unsigned port, bool host_resolved);

// `text` (a driver's message about a failed lookup of `host`) with each
// quoted `host` ("host" or 'host') replaced by kHiddenHost.
std::string hide_unresolved_host(std::string text, std::string_view host);

// `text` (a driver's message) with the zone of each IPv6 address in it, the
// name after its '%', replaced by kHiddenZone: "at \"fe80::1%eth0\", port 1"
// -> "at \"fe80::1%<zone>\", port 1".
std::string hide_zones(std::string text);

// A host the redactor shows: a name of letters, digits, '-', '_' and '.', or
// an IPv6 literal, with a zone of such a name after '%' ("fe80::1%eth0", as
// the system takes it) or, in brackets, after "%25" ("[fe80::1%25eth0]", as
// a URL writes it). Empty is not a host.
bool is_host(std::string_view host) noexcept;

// An IPv4 or IPv6 address written as numbers (brackets and zone optional): a
// host that needs no resolving.
bool is_ip_literal(std::string_view host) noexcept;

// The port a URL's or address's port text names: digits only, leading zeros
// allowed ("026399" is 26399), at most 65535; nullopt for anything else,
// empty text included.
std::optional<std::uint16_t> port_value(std::string_view digits) noexcept;

}  // namespace zorv::util

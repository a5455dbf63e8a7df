// The library's one HTTP client: a small blocking wrapper over libcurl.
//
// Each call makes its own easy handle, so any number of threads may call at
// once; nothing is kept between calls. Safety rules hold for every request:
// only http:// and https:// are spoken, redirects are not followed, TLS
// peers are verified against the system trust store, header values holding
// control bytes (0-31, 127) are refused before anything is sent, response
// bodies are capped (1 MiB by default) and every request is bounded in time
// (10 s to connect, 30 s in all, unless the request names shorter limits).
// Error texts show the URL only as the redactor (util/url.h) allows: scheme,
// host and port of a URL that parses, at most the scheme of one that does
// not, and no host name that did not resolve; so no secret reaches a message.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorv/base/error.h"

namespace zorv::clients {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as HTTP basic authentication when present.
  std::optional<std::pair<std::string, std::string>> basic_auth;
  std::string body;  // POST body; empty for GET
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::size_t max_body_bytes = 1024 * 1024;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // reason phrase of the status line ("Not Found"), may be empty
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  bool ok() const noexcept { return status >= 200 && status < 300; }
  // "404 Not Found" (the number alone when the server sent no phrase).
  std::string status_text() const;
  // First header of that (lower-case) name, if any.
  std::optional<std::string> header(std::string_view lower_name) const;
};

// Performs `request`. Any status is a successful exchange; fails with kind
// HttpClientError when the request is refused before sending (bad scheme,
// control byte in a header, unknown method), on a transport failure or
// timeout ("... (http://host:port)"), or when the body exceeds the cap
// ("response body exceeds 1048576 bytes").
Result<HttpResponse> http_perform(const HttpRequest& request);

// GET with extra headers.
Result<HttpResponse> http_get(std::string url, std::vector<std::pair<std::string, std::string>> headers = {});

// POST of a JSON text (Content-Type: application/json).
Result<HttpResponse> http_post_json(std::string url, std::string json_body,
                                    std::vector<std::pair<std::string, std::string>> headers = {});

// POST of form fields (application/x-www-form-urlencoded, serialised by
// `form_urlencode`).
Result<HttpResponse> http_post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields,
                                    std::vector<std::pair<std::string, std::string>> headers = {});

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex):
// "a/b" -> "a%2Fb", "é" -> "%C3%A9".
std::string percent_encode(std::string_view text);

// The application/x-www-form-urlencoded serializer of the WHATWG URL
// Standard: A-Z a-z 0-9 * - . _ kept, a space as "+", every other byte as
// %XX (upper-case hex); "name=value" pairs joined by "&".
//   {{"code", "a b&c"}, {"x", "~"}} -> "code=a+b%26c&x=%7E"
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zorv::clients

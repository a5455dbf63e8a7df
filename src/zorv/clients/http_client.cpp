/*
 * Performs a single HTTP or HTTPS request through libcurl and returns status, headers and body, or
 * an error that carries the redacted URL. The GET, JSON and form helpers fill an HttpRequest and
 * hand it to http_perform, which checks it, loads libcurl, sets up a fresh handle and runs the
 * transfer. Meanwhile the two callbacks collect the answer in a Capture on http_perform's stack.
 * The library has to be loaded before curl() is used, and that includes the deleters.
 */
#include "zorv/clients/http_client.h"

// libcurl is opened on first use rather than linked: it brings two dozen
// libraries with it, and loading them would slow every `import zorv`.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "zorv/clients/lazy_library.h"
#include "zorv/util/url.h"

namespace zorv::clients {
namespace {

// The symbols are looked up by name at run time, so the compiler cannot compare these types with
// the real functions; they must match libcurl's prototypes. easy_setopt and easy_getinfo are
// variadic, so an argument needs the exact type its option expects, such as 1L and not 1.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// An empty string means success; other text is the reason for the failure.
std::string init_curl(const CurlApi& api) {
  return api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? std::string() : "libcurl could not be initialised";
}

const LazyLibrary<CurlApi>& curl_library() {
  // A function-local static is built once, even when several threads make the first call together,
  // and is then shared by all requests.
  static const LazyLibrary<CurlApi> lib("libcurl", {"libcurl.so.4"},
                                        {ZORV_LAZY_SYMBOL(CurlApi, global_init, "curl_global_init"),
                                         ZORV_LAZY_SYMBOL(CurlApi, easy_init, "curl_easy_init"),
                                         ZORV_LAZY_SYMBOL(CurlApi, easy_setopt, "curl_easy_setopt"),
                                         ZORV_LAZY_SYMBOL(CurlApi, easy_perform, "curl_easy_perform"),
                                         ZORV_LAZY_SYMBOL(CurlApi, easy_getinfo, "curl_easy_getinfo"),
                                         ZORV_LAZY_SYMBOL(CurlApi, easy_cleanup, "curl_easy_cleanup"),
                                         ZORV_LAZY_SYMBOL(CurlApi, easy_strerror, "curl_easy_strerror"),
                                         ZORV_LAZY_SYMBOL(CurlApi, slist_append, "curl_slist_append"),
                                         ZORV_LAZY_SYMBOL(CurlApi, slist_free_all, "curl_slist_free_all")},
                                        &init_curl);
  return lib;
}

// Only called once a request has seen the library load.
const CurlApi& curl() { return **curl_library().get(); }

// The cast matters where char is signed: bytes from 128 up would be negative and count as below
// 32. With it, UTF-8 text passes, while CR, LF, NUL, tab and DEL are caught.
bool has_control_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
  });
}

bool scheme_allowed(std::string_view url) {
  auto lower_starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  return lower_starts("http://") || lower_starts("https://");
}

// Must outlive the transfer, since libcurl hands its address back to both callbacks. cap is the
// largest body accepted, in bytes, and overflow records that on_body itself stopped the transfer.
struct Capture {
  std::string body;
  std::size_t cap = 0;
  bool overflow = false;
  std::string status_line;
  // Names are in lower case and in order of arrival; a repeated header keeps one entry per line.
  std::vector<std::pair<std::string, std::string>> headers;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Capture*>(user);
  size_t len = size * n;
  // A piece that would pass the cap is refused whole. With cap 10 and 8 bytes held, a piece of 2
  // is taken and a piece of 3 stops the transfer.
  if (c->body.size() + len > c->cap) {
    c->overflow = true;
    return 0;  // aborts the transfer
  }
  c->body.append(data, len);
  return len;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Header lines arrive with their line end, so CR and LF are removed at this end as well.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Capture*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after 100 Continue): start over.
    c->status_line = trim(line);
    c->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  }
  // Skipped lines are reported as consumed too, because libcurl takes a smaller count as an error
  // and aborts.
  return size * n;
}

// For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the result starts at 13. "HTTP/2
// 200" has no second space and gives an empty reason.
std::string reason_of(const std::string& status_line) {
  // "HTTP/1.1 404 Not Found"
  auto sp1 = status_line.find(' ');
  if (sp1 == std::string::npos) return {};
  auto sp2 = status_line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return {};
  return status_line.substr(sp2 + 1);
}

// A host name shows only once libcurl found an address for it: until then
// it may be a password written where the host goes.
Error fail_text(const std::string& what, std::string_view url, bool host_resolved = false) {
  return Error::http_client(what + " (" + util::redact_url(url, host_resolved) + ")");
}

// unique_ptr skips the deleter for null, and a handle that is not null can exist only after the
// library has loaded, so curl() is valid here.
struct EasyDeleter {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

}  // namespace

// Gives "404 Not Found", or just "404" when the server sent no reason.
std::string HttpResponse::status_text() const {
  std::string s = std::to_string(status);
  if (!reason.empty()) s += " " + reason;
  return s;
}

// The argument is compared as it is with names that on_header stored in lower case, so
// "Content-Type" finds nothing where "content-type" does. Of repeated headers the first one is
// returned.
std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

// Works byte by byte: a space becomes %20 and the UTF-8 bytes C3 A9 become %C3%A9. A slash is
// encoded as well, so this suits one URL component and not a whole URL.
std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // isalnum depends on the C locale and may accept bytes above 127; the bound makes sure those
    // are encoded.
    if (std::isalnum(c) && c < 128) {
      out += ch;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {
// Follows the form rules, which differ from percent_encode: a space becomes +, * stays and ~ is
// encoded. "a b~" gives "a+b%7E", and a literal + becomes %2B so it cannot be read as a space.
void append_form_component(std::string& out, std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((std::isalnum(c) && c < 128) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}
}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Testing out is enough to find the first field, since a field adds at least its '='. The
    // fields a=1 and b="x y" give "a=1&b=x+y".
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

// The request is checked before libcurl is loaded, so a malformed one fails early. An answer with
// any HTTP status, 404 or 500 included, is a success here; errors mean that no complete answer was
// obtained.
Result<HttpResponse> http_perform(const HttpRequest& req) {
  if (!scheme_allowed(req.url)) return fail(fail_text("unsupported URL scheme", req.url));
  if (req.method != "GET" && req.method != "POST")
    return fail(fail_text("unsupported HTTP method " + req.method, req.url));
  // A line break would split one header into several, and a colon in a name would move the point
  // where the value starts. The value itself is kept out of the error text.
  for (const auto& [name, value] : req.headers) {
    if (has_control_byte(name) || has_control_byte(value) || name.find(':') != std::string::npos)
      return fail(fail_text("control character in header " + (has_control_byte(name) ? std::string("name") : name),
                            req.url));
  }
  if (req.basic_auth && (has_control_byte(req.basic_auth->first) || has_control_byte(req.basic_auth->second)))
    return fail(fail_text("control character in credentials", req.url));

  if (auto lib = curl_library().get(); !lib) return fail(fail_text(lib.error(), req.url));
  std::unique_ptr<CURL, EasyDeleter> h(curl().easy_init());
  if (!h) return fail(fail_text("cannot create HTTP handle", req.url));
  CURL* c = h.get();
  Capture cap;
  cap.cap = req.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl().easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl to the two schemes that scheme_allowed accepts.
  curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller, who can read its "location" header and decide.
  curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops libcurl from using signals for timeouts; signals act on the whole process and would
  // disturb other threads.
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // This checks the certificate's chain, and the next option, at 2, that the certificate names the
  // requested host. Both are needed to know which server answers.
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The casts give the variadic call the long it expects. libcurl reads 0 here as its default
  // connect timeout and 0 in the next option as no time limit.
  curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &cap);
  curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(c, CURLOPT_HEADERDATA, &cap);
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Ask for an uncompressed body so the cap counts real bytes.
  curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);

  // libcurl keeps a pointer to this list and no copy, so the list has to live until easy_perform
  // has returned.
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : req.headers) {
    // libcurl takes "Name:" without a value as an order to leave that header out. The form "Name;"
    // sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // Appending returns the head of the list, normally the same pointer that list already owns.
    // Ownership is therefore released before the reset, which would otherwise free the nodes just
    // extended. On failure list still owns the earlier nodes and frees them.
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (!next) return fail(fail_text("out of memory", req.url));
    (void)list.release();
    list.reset(next);
  }
  if (list) curl().easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (req.basic_auth) {
    curl().easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl().easy_setopt(c, CURLOPT_USERNAME, req.basic_auth->first.c_str());
    curl().easy_setopt(c, CURLOPT_PASSWORD, req.basic_auth->second.c_str());
  }
  if (req.method == "POST") {
    curl().easy_setopt(c, CURLOPT_POST, 1L);
    // The body is not copied, so req.body must stay unchanged during the transfer. The explicit
    // size that follows lets it contain null bytes.
    curl().easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl().easy_perform(c);
  // The address text belongs to the handle and is valid only while h lives. A null or empty one
  // leaves the host hidden in error messages.
  char* primary_ip = nullptr;
  curl().easy_getinfo(c, CURLINFO_PRIMARY_IP, &primary_ip);
  const bool resolved = primary_ip && *primary_ip;
  // Tested before rc, because the stop made by on_body also makes easy_perform fail, and its
  // general write error would hide the real cause.
  if (cap.overflow)
    return fail(fail_text("response body exceeds " + std::to_string(req.max_body_bytes) + " bytes", req.url,
                          resolved));
  if (rc != CURLE_OK) {
    // libcurl's detail text may quote the URL; use the generic text instead.
    return fail(fail_text(curl().easy_strerror(rc), req.url, resolved));
  }
  HttpResponse resp;
  // libcurl stores a long through this pointer, so status must have exactly that type.
  curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  resp.reason = reason_of(cap.status_line);
  resp.headers = std::move(cap.headers);
  resp.body = std::move(cap.body);
  return resp;
}

// Sets no method and relies on the one HttpRequest starts with.
Result<HttpResponse> http_get(std::string url, std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return http_perform(r);
}

Result<HttpResponse> http_post_json(std::string url, std::string json_body,
                                    std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  // Added after the caller's headers without looking for an existing Content-Type, so callers
  // should leave that one out.
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(json_body);
  return http_perform(r);
}

Result<HttpResponse> http_post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields,
                                    std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The names and values are encoded here, so callers pass them as plain text; encoding them
  // beforehand would turn %20 into %2520.
  r.body = form_urlencode(fields);
  return http_perform(r);
}

}  // namespace zorv::clients

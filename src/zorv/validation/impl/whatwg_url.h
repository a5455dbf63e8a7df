// Validity of an absolute URL under the WHATWG URL Standard's basic parser,
// without a base URL. Only the yes/no answer is computed: nothing is
// serialised, so the path, query and fragment (which never fail) are skipped.
// Stateless and thread-safe; host names with non-ASCII letters go through
// ICU's UTS #46 processing.
#pragma once

#include <string_view>

namespace zorv::validation {

// True when the standard's parser accepts `input` as an absolute URL: the
// same answer as `new URL(input)` in a conforming browser or Node.js.
//   "https://example.com/a?b#c", "mailto:x@y", "localhost:8080" -> true
//   "example.com", "/path", "127.0.0.1:80", "http://[::1", "http://a:99999" -> false
// `input` is UTF-8; invalid bytes in a host make it fail.
bool is_valid_whatwg_url(std::string_view input);

// The same answer from every step of the parser, without the shortcut that
// judges the usual URLs in one pass; for tests that hold the two together.
bool is_valid_whatwg_url_full(std::string_view input);

}  // namespace zorv::validation

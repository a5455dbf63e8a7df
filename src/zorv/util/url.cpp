#include "zorv/util/url.h"

namespace zorv::util {

std::string redact_url(std::string_view url) {
  std::size_t authority = 0;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) authority = scheme_end + 3;
  const std::string_view rest = url.substr(authority);

  // A password may hold '@', '/', '?' or '#' unescaped, so the user
  // information ends at the last '@' of the text. An '@' that only follows a
  // host and path ("host/a@b") starts none: user information without a ':'
  // before the first '/', '?' or '#' would be a user name alone.
  std::size_t host = 0;
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::size_t delim = rest.find_first_of("/?#");
    if (delim == std::string_view::npos || delim > at || rest.substr(0, delim).find(':') != std::string_view::npos)
      host = at + 1;
  }

  // Query and fragment carry tokens and keys.
  std::string_view kept = rest.substr(host);
  const std::size_t cut = kept.find_first_of("?#");
  if (cut != std::string_view::npos) kept = kept.substr(0, cut);

  std::string out(url.substr(0, authority));
  out += kept;
  return out;
}

}  // namespace zorv::util

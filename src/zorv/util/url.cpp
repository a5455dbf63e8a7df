#include "zorv/util/url.h"

namespace zorv::util {

std::string redact_url(std::string_view url) {
  // Query and fragment carry tokens and keys; drop them first.
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);

  std::size_t authority = 0;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) authority = scheme_end + 3;
  std::size_t authority_end = url.find('/', authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  // The password may itself contain '@'; the host starts after the last one.
  const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');

  std::string out(url.substr(0, authority));
  if (at != std::string_view::npos) {
    out += url.substr(authority + at + 1);
  } else {
    out += url.substr(authority);
  }
  return out;
}

}  // namespace zorv::util

// The URL validator (the URL Standard's parser, host names through UTS #46)
// and the text rules beside it: any bytes pass or fail, never a crash; the
// one-pass shortcut, the full parse and the URL rule give the same answer.
// links: zorv_sub_validation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorv/validation/impl/whatwg_url.h"
#include "zorv/validation/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = zorv::validation;
  static const v::ValidatorPtr url = v::url();
  static const v::ValidatorPtr others[] = {v::email(), v::ip_address(), v::uuid(), v::base64(), v::numeric(),
                                           v::alphanumeric(), v::range(-5, 5), v::max_length(16)};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool valid = v::is_valid_whatwg_url(input);
  if (valid != v::is_valid_whatwg_url_full(input)) std::abort();
  if (valid == url->validate(input).has_value()) std::abort();
  for (const auto& rule : others) (void)rule->validate(input);
  return 0;
}

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zorv.h"
#include "zorv/c_api/c_strings.h"

namespace zorv::c_api {

char* new_c_string(std::string_view text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) std::abort();  // out of memory must not unwind into C
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace zorv::c_api

extern "C" {

__attribute__((visibility("default"))) char* zorv_version(void) {
  return zorv::c_api::new_c_string(zorv::c_api::kVersion);
}

__attribute__((visibility("default"))) void zorv_string_free(char* s) { std::free(s); }

}  // extern "C"

#include "zorv/clients/unicode_case.h"

#include <unicode/ucasemap.h>

#include <cstddef>

#include "zorv/clients/lazy_library.h"

namespace zorv::clients {
namespace {

// ICU's symbols carry the version suffix (ucasemap_open_72);
// the header's renaming macros spell them.
struct IcuCaseApi {
  decltype(&ucasemap_open) open;
  decltype(&ucasemap_utf8ToLower) to_lower;
  decltype(&ucasemap_close) close;
};
#define ZORV_ICU_SYMBOL_TEXT(name) #name
#define ZORV_ICU_SYMBOL(name) ZORV_ICU_SYMBOL_TEXT(name)

const LazyLibrary<IcuCaseApi>& icu() {
  static const LazyLibrary<IcuCaseApi> lib(
      "libicuuc", {"libicuuc.so." U_ICU_VERSION_SHORT},
      {ZORV_LAZY_SYMBOL(IcuCaseApi, open, ZORV_ICU_SYMBOL(ucasemap_open)),
       ZORV_LAZY_SYMBOL(IcuCaseApi, to_lower, ZORV_ICU_SYMBOL(ucasemap_utf8ToLower)),
       ZORV_LAZY_SYMBOL(IcuCaseApi, close, ZORV_ICU_SYMBOL(ucasemap_close))});
  return lib;
}

// Full Unicode lower-casing in the root locale (context-aware, so a final
// sigma takes its final form).
}  // namespace

Result<std::string> unicode_lower(std::string_view text) {
  auto api = icu().get();
  if (!api) return fail(Error::other(api.error()));
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = (*api)->open("", 0, &status);
  if (U_FAILURE(status) || !map) return fail(Error::other("cannot open a Unicode case map"));
  // Lower-casing can grow a text up to three times (e.g. U+0130 -> "i\u0307").
  std::string out(text.size() * 3 + 4, '\0');
  int32_t n = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    n = (*api)->to_lower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
  }
  (*api)->close(map);
  if (U_FAILURE(status)) return fail(Error::other("text cannot be lower-cased"));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace zorv::clients

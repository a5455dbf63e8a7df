/*
 * Resolves the listed libpq functions into one shared table through a function-local static
 * loader. Failure gives null, and the text is stored if `why` is non-null.
 */
#include "zorv/database/impl/libpq_api.h"

#include "zorv/clients/lazy_library.h"

namespace zorv::database::impl {

const LibPq* libpq(std::string* why) {
  static const clients::LazyLibrary<LibPq> lib("libpq", {"libpq.so.5"}, {
#define ZORV_LIBPQ_SYMBOL(name) ZORV_LAZY_SYMBOL(LibPq, name, #name),
    ZORV_LIBPQ_FUNCTIONS(ZORV_LIBPQ_SYMBOL)
#undef ZORV_LIBPQ_SYMBOL
  });
  auto api = lib.get();
  if (!api) {
    if (why) *why = api.error();
    return nullptr;
  }
  return *api;
}

}  // namespace zorv::database::impl

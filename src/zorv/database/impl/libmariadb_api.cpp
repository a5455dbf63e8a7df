/*
 * Resolves the listed libmariadb functions into one table through a loader held in a
 * function-local static, so callers share it. The loader is also given init_library(), and a
 * failure comes back as null, with the text going to callers that pass `why`.
 */
#include "zorv/database/impl/libmariadb_api.h"

#include "zorv/clients/lazy_library.h"

namespace zorv::database::impl {
namespace {
// Once, before any thread calls mysql_init.
std::string init_library(const LibMariaDb& api) {
  return api.mysql_server_init(0, nullptr, nullptr) == 0 ? "" : "libmariadb could not be initialised";
}
}  // namespace

const LibMariaDb* libmariadb(std::string* why) {
  static const clients::LazyLibrary<LibMariaDb> lib("libmariadb", {"libmariadb.so.3"}, {
#define ZORV_LIBMARIADB_SYMBOL(name) ZORV_LAZY_SYMBOL(LibMariaDb, name, #name),
    ZORV_LIBMARIADB_FUNCTIONS(ZORV_LIBMARIADB_SYMBOL)
#undef ZORV_LIBMARIADB_SYMBOL
  }, &init_library);
  auto api = lib.get();
  if (!api) {
    if (why) *why = api.error();
    return nullptr;
  }
  return *api;
}

}  // namespace zorv::database::impl

// Python class ZORVDatabasePool: made from a ZORVDatabaseConfig, shows its
// configuration and its status text. Handles are not visible to Python.
#include "zorv/database/pool.h"
#include "zorv/python/binding.h"

namespace zorv::py {

template <>
ClassCell& class_cell<database::DatabaseConfig>();
template <>
ClassCell& class_cell<database::DatabasePool>();

namespace {

using database::DatabaseConfig;
using database::DatabasePool;

Result<DatabasePool> make_pool(DatabaseConfig config) { return DatabasePool::create(config); }
DatabaseConfig get_config(const DatabasePool& p) { return p.config(); }
std::string status(const DatabasePool& p) { return p.status(); }

ClassSpec build_pool() {
  return ClassBuilder<DatabasePool>("ZORVDatabasePool", "ZORVDatabasePool(config)\n--\n\n")
      .constructor<&make_pool>()
      .method<&get_config>("get_config($self)\n--\n\n")
      .method<&status>("status($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::database::DatabasePool, "ZORVDatabasePool", zorv::py::build_pool)

// Opening a backend of each engine with its driver pool: the pool's only way
// to make backends (pool.h). Each waits until its first connection is open and
// fails with the driver's text (never containing the password).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "zorv/database/backend.h"
#include "zorv/database/impl/connection_pool.h"

namespace zorv::database {

using OpenResult = std::expected<std::shared_ptr<DatabaseBackend>, std::string>;

// Connects with separate driver parameters, so a host or database name can
// never add connection options. Every wait on the server is bounded by
// `settings.server_timeout` (connecting by at most 10 s of it); a connection
// that ran out of time is closed and the call fails.
OpenResult open_postgres(const DatabaseConfig& config, QueryCounter counter, const impl::PoolSettings& settings = {});
OpenResult open_mysql(const DatabaseConfig& config, QueryCounter counter, const impl::PoolSettings& settings = {});

// `path` is the database file (created when missing), or an SQLite URI
// ("file:...") naming a shared in-memory database when `uri` is true.
// Extension loading stays off.
OpenResult open_sqlite(const DatabaseConfig& config, QueryCounter counter, const std::string& path, bool uri);

// An in-memory SQLite database that lives as long as the returned keeper;
// `uri` names it for open_sqlite. Fails with SQLite's text.
struct SqliteMemoryDatabase {
  std::shared_ptr<void> keeper;
  std::string uri;
};
std::expected<SqliteMemoryDatabase, std::string> create_sqlite_memory_database();

}  // namespace zorv::database

// Python classes of the database configuration: ZORVDatabaseConfig and the
// enumerations DatabaseType and SslMode.
#include "zorv/database/config.h"
#include "zorv/python/binding.h"

namespace zorv::py {

// An explicit specialization must be declared before any use that would instantiate the primary
// template, or the program is ill-formed. That is why these declarations stand ahead of the
// builders.
template <>
ClassCell& class_cell<database::DatabaseConfig>();
template <>
ClassCell& class_cell<database::DatabaseType>();
template <>
ClassCell& class_cell<database::SslMode>();

namespace {

using database::DatabaseConfig;
using database::DatabaseType;
using database::SslMode;

// Each pair ties a Python-visible name to an enumerator by hand, so a value added to DatabaseType
// stays unknown to Python until it is listed here. Changing a string renames the member for Python
// callers.
ClassSpec build_database_type() {
  return ClassBuilder<DatabaseType>("DatabaseType", "Database engine of a connection configuration.")
      .enumeration({{"Postgres", DatabaseType::Postgres},
                    {"MySQL", DatabaseType::MySQL},
                    {"SQLite", DatabaseType::SQLite},
                    {"MongoDB", DatabaseType::MongoDB},
                    {"Redis", DatabaseType::Redis}})
      .build();
}

// From Python, an SslMode enters a configuration only as a constructor argument, because
// build_database_config registers no getter or setter for it.
ClassSpec build_ssl_mode() {
  return ClassBuilder<SslMode>("SslMode", "SSL/TLS connection mode for database connections.")
      .enumeration({{"Disable", SslMode::Disable}, {"Prefer", SslMode::Prefer}, {"Require", SslMode::Require}})
      .build();
}

// Takes all 13 settings, with no C++ defaults. Neighbours often share a type, such as
// max_connections and min_idle_connections or the three durations in seconds, so swapping two of
// them still compiles.
DatabaseConfig make_config(DatabaseType database_type, std::string host, std::uint16_t port, std::string database,
                           std::string username, std::string password, std::uint32_t max_connections,
                           std::uint32_t min_idle_connections, std::uint64_t connection_timeout_secs,
                           std::uint64_t idle_timeout_secs, std::uint64_t max_lifetime_secs, SslMode ssl_mode,
                           std::uint32_t statement_cache_size) {
  // Braced initialization is positional, so this order must follow the one DatabaseConfig expects.
  // Braces also refuse narrowing: handing a 64-bit variable to a 32-bit member would not compile.
  return DatabaseConfig{database_type,        std::move(host),        port,
                        std::move(database),  std::move(username),    std::move(password),
                        max_connections,      min_idle_connections,   connection_timeout_secs,
                        idle_timeout_secs,    max_lifetime_secs,      ssl_mode,
                        statement_cache_size};
}

// The builder is given pointers to free functions like these. The configuration comes in as the
// first argument, by const reference to read and by plain reference to write.
DatabaseType get_database_type(const DatabaseConfig& c) { return c.database_type; }
void set_database_type(DatabaseConfig& c, DatabaseType t) { c.database_type = t; }
// Returns a copy, so a later set_host does not alter text the caller already holds.
std::string get_host(const DatabaseConfig& c) { return c.host; }
void set_host(DatabaseConfig& c, std::string v) { c.host = std::move(v); }
std::uint16_t get_port(const DatabaseConfig& c) { return c.port; }
// The parameter type bounds the port to 0 through 65535; within that range the value is stored as
// given.
void set_port(DatabaseConfig& c, std::uint16_t v) { c.port = v; }
std::string get_database(const DatabaseConfig& c) { return c.database; }
void set_database(DatabaseConfig& c, std::string v) { c.database = std::move(v); }
std::string get_username(const DatabaseConfig& c) { return c.username; }
void set_username(DatabaseConfig& c, std::string v) { c.username = std::move(v); }
std::string get_password(const DatabaseConfig& c) { return c.password; }
void set_password(DatabaseConfig& c, std::string v) { c.password = std::move(v); }
std::uint32_t get_max_connections(const DatabaseConfig& c) { return c.max_connections; }
// Writes this field alone: min_idle_connections keeps its value, so a caller that wants both to
// move calls both setters.
void set_max_connections(DatabaseConfig& c, std::uint32_t v) { c.max_connections = v; }
std::uint32_t get_min_idle_connections(const DatabaseConfig& c) { return c.min_idle_connections; }
void set_min_idle_connections(DatabaseConfig& c, std::uint32_t v) { c.min_idle_connections = v; }

// The text before each parenthesis is the only place a method's Python name is given. The "--"
// ending follows the CPython convention that lets introspection read the line as a signature, with
// $self as the bound object. The constructor's argument list must be kept in step with make_config
// by hand. Eight settings have a getter and a setter; the timeouts, the lifetime, ssl_mode and
// statement_cache_size have neither.
ClassSpec build_database_config() {
  return ClassBuilder<DatabaseConfig>(
             "ZORVDatabaseConfig",
             "ZORVDatabaseConfig(database_type, host, port, database, username, password, max_connections, "
             "min_idle_connections, connection_timeout_secs, idle_timeout_secs, max_lifetime_secs, ssl_mode, "
             "statement_cache_size)\n--\n\n")
      .constructor<&make_config>()
      .static_method<&DatabaseConfig::postgres>("create_postgres()\n--\n\n")
      .static_method<&DatabaseConfig::mysql>("create_mysql()\n--\n\n")
      .static_method<&DatabaseConfig::sqlite>("create_sqlite()\n--\n\n")
      .method<&get_database_type>("get_database_type($self)\n--\n\n")
      .method<&set_database_type>("set_database_type($self, _database_type)\n--\n\n")
      .method<&get_host>("get_host($self)\n--\n\n")
      .method<&set_host>("set_host($self, host)\n--\n\n")
      .method<&get_port>("get_port($self)\n--\n\n")
      .method<&set_port>("set_port($self, port)\n--\n\n")
      .method<&get_database>("get_database($self)\n--\n\n")
      .method<&set_database>("set_database($self, database)\n--\n\n")
      .method<&get_username>("get_username($self)\n--\n\n")
      .method<&set_username>("set_username($self, username)\n--\n\n")
      .method<&get_password>("get_password($self)\n--\n\n")
      .method<&set_password>("set_password($self, password)\n--\n\n")
      .method<&get_max_connections>("get_max_connections($self)\n--\n\n")
      .method<&set_max_connections>("set_max_connections($self, max_connections)\n--\n\n")
      .method<&get_min_idle_connections>("get_min_idle_connections($self)\n--\n\n")
      .method<&set_min_idle_connections>("set_min_idle_connections($self, min_idle_connections)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The builders sit in an unnamed namespace, so they can be named as zorv::py members only within
// this translation unit; these registrations have to stay beside them.
ZORV_PY_CLASS(zorv::database::DatabaseConfig, "ZORVDatabaseConfig", zorv::py::build_database_config)
ZORV_PY_CLASS(zorv::database::DatabaseType, "DatabaseType", zorv::py::build_database_type)
ZORV_PY_CLASS(zorv::database::SslMode, "SslMode", zorv::py::build_ssl_mode)

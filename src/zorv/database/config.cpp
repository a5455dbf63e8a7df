#include "zorv/database/config.h"

#include <cstdlib>

#include "zorv/clients/http_client.h"
#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"

namespace zorv::database {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string text(v);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

DatabaseConfig server_defaults(DatabaseType type, std::uint16_t default_port) {
  DatabaseConfig c;
  c.database_type = type;
  c.host = env_text("ZORV_DB_HOST").value_or("localhost");
  auto port_text = env_text("ZORV_DB_PORT");
  c.port = port_text ? parse_port_text(*port_text).value_or(default_port) : default_port;
  c.database = env_text("ZORV_DB_NAME").value_or("zorv");
  c.username = env_text("ZORV_DB_USER").value_or("zorv");
  c.password = env_text("ZORV_DB_PASSWORD").value_or("");
  c.max_connections = 10;
  c.min_idle_connections = 2;
  c.connection_timeout_secs = 30;
  c.idle_timeout_secs = 600;
  c.max_lifetime_secs = 3600;
  c.ssl_mode = SslMode::Prefer;
  c.statement_cache_size = 100;
  return c;
}

// An IPv6 host in brackets; a URL writes its zone's '%' as "%25".
std::string url_host(const std::string& host) {
  if (host.find(':') == std::string::npos || (host.starts_with('[') && host.ends_with(']'))) return host;
  const std::size_t zone = host.find('%');
  if (zone == std::string::npos) return "[" + host + "]";
  return "[" + host.substr(0, zone) + "%25" + host.substr(zone + 1) + "]";
}

}  // namespace

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  auto v = util::parse_u64(text);
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

DatabaseConfig DatabaseConfig::postgres() { return server_defaults(DatabaseType::Postgres, 5432); }
DatabaseConfig DatabaseConfig::mysql() { return server_defaults(DatabaseType::MySQL, 3306); }

DatabaseConfig DatabaseConfig::sqlite() {
  DatabaseConfig c;
  c.database_type = DatabaseType::SQLite;
  c.database = ":memory:";
  c.min_idle_connections = 1;
  c.ssl_mode = SslMode::Disable;
  return c;
}

std::string DatabaseConfig::connection_url() const {
  std::string scheme;
  switch (database_type) {
    case DatabaseType::Postgres:
      scheme = "postgresql://";
      break;
    case DatabaseType::MySQL:
      scheme = "mysql://";
      break;
    case DatabaseType::SQLite:
      return "sqlite:" + database;
    default:
      return {};
  }
  return scheme + clients::percent_encode(username) + ":" + clients::percent_encode(password) + "@" + url_host(host) +
         ":" + std::to_string(port) + "/" + clients::percent_encode(database);
}

std::string_view database_type_name(DatabaseType type) noexcept {
  switch (type) {
    case DatabaseType::Postgres:
      return "PostgreSQL";
    case DatabaseType::MySQL:
      return "MySQL";
    case DatabaseType::SQLite:
      return "SQLite";
    case DatabaseType::MongoDB:
      return "MongoDB";
    case DatabaseType::Redis:
      return "Redis";
  }
  return "unknown";
}

}  // namespace zorv::database
